// What a caller asks of a table: which cells (a region, or the rows of a section),
// how the first rows read (header, rows to skip, rows to take), which columns, and
// how cells become values (fixed types, strict types, formulas, merged ranges).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pelorix/tables/table.h"

namespace pelorix::tables {

// A column as the caller names it: by its name, or by its position among the
// region's columns (0 for the first).
using ColumnRef = std::variant<std::string, std::size_t>;

struct TableOptions {
  // The region in sheet rows and columns (from 1, both ends included). A bound left
  // out ends at the cells the sheet holds there.
  std::optional<uint32_t> first_row, last_row;
  std::optional<uint16_t> first_column, last_column;
  // In place of the row bounds: from the row of the first cell containing `opening`
  // (a literal pattern, as the sheet searches take it) to the row before the next
  // cell containing `closing` (a closing line, such as a total, is left out), or to
  // the sheet's last row when none follows. No opening cell: a table without rows.
  struct Section {
    std::string opening, closing;
  };
  std::optional<Section> section;

  // The row of column names, counted from the region's first row (rows above it are
  // left out); none: the columns are named by their letters.
  std::optional<std::size_t> header_row = 0;
  std::size_t skip_rows = 0;         // data rows left out after the header
  std::optional<std::size_t> n_rows;  // the most data rows taken
  std::optional<std::vector<ColumnRef>> use_columns;  // in the order given

  // Fixed types: one for every column, then per column (refs as above).
  std::optional<ColumnType> all_types;
  std::vector<std::pair<ColumnRef, ColumnType>> types;
  // A column whose cells' kinds do not make one type is an error instead of texts.
  bool strict_types = false;
  // Formula cells give their formula texts instead of their cached values.
  bool formulas = false;
  // Every cell of a merged range takes the value of its top-left cell.
  bool fill_merged = false;
};

}  // namespace pelorix::tables
