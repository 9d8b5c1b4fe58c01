// What a table is made of, settled before any column: its rows and columns in the
// sheet, their names and fixed types, and the grid of cells each column reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pelorix/sheet.h"
#include "pelorix/snapshot.h"
#include "pelorix/tables/options.h"
#include "source.h"

namespace pelorix::tables {

// A grid slot without a cell.
inline constexpr uint32_t kNoCell = std::numeric_limits<uint32_t>::max();

struct Layout {
  uint32_t first_row = 0;  // the sheet row of the first data row
  std::size_t rows = 0;    // data rows
  std::vector<uint16_t> columns;  // sheet columns, in table order
  std::vector<std::string> names;
  std::vector<std::optional<ColumnType>> types;  // fixed by the caller, or nullopt

  // Per column, its rows' positions among the cells (kNoCell for none):
  // slots[column * rows + row].
  std::vector<uint32_t> slots;
};

// Resolves the options against the cells. A section is found by the searches of the
// snapshot index `searched` (the cells' own). Throws Error for options that do not fit.
Layout lay_out(const CellSource& cells, const TableOptions& options, const SnapshotIndex* searched);

}  // namespace pelorix::tables
