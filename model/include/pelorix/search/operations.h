// The search operations. None touches a Python object; all may run on the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/cell.h"
#include "pelorix/sheet.h"
#include "pelorix/search/pattern.h"

namespace pelorix::search {

// How a search reads the records of its input.
enum class CellReads : uint8_t {
  Locked,    // each under its own read lock, one at a time: safe beside any writer
  Unlocked,  // without locks (Shared::unlocked): only for a caller that excludes
             // every writer for the whole search, and says by which guarantee
};

// The ordered sequence of cells one search scans (the sheet's cells in sheet order,
// or a caller's list in its own order) and how to read them. Callers keep the
// pointed-to handles alive for the call (the sheet's read lock, or their own vector).
// A span of cell handle pointers converts to it, read under locks.
class Input : public std::span<const CellHandle* const> {
 public:
  using Cells = std::span<const CellHandle* const>;
  using Cells::Cells;
  Input(Cells cells) : Cells(cells) {}
  Input(Cells cells, CellReads reads) : Cells(cells), reads_(reads) {}

  CellReads reads() const { return reads_; }

 private:
  CellReads reads_ = CellReads::Locked;
};

using CellList = std::vector<CellHandle>;
using TextList = std::vector<std::string>;

// ---- Over any input (sheets pass their sheet order) -------------------------------
// Errors: PatternError from patterns that do not compile, LetterError from letters.

std::optional<CellHandle> find_cell_by_regex(Input in, std::string_view regex);
std::optional<CellHandle> find_cell_by_trimmed_str(Input in, std::string_view value);
std::optional<CellHandle> find_cell_by_letter(Input in, std::string_view letter);
std::optional<CellHandle> find_cell_by_coords(Input in, uint32_t row, uint16_t col);
std::optional<std::string> find_value_by_coords(Input in, uint32_t row, uint16_t col);

CellList find_cells_by_regex(Input in, std::string_view regex);
CellList find_cells_by_str(Input in, std::string_view value);
CellList find_cells_for_rows_by_regex(Input in, std::string_view regex, uint16_t col_stop);
CellList find_cells_for_cols_by_regex(Input in, std::string_view regex, uint32_t row_stop);
CellList find_cells_multi_regex(Input in, std::string_view before_regex, std::string_view after_regex);
CellList find_cells_between_regex(Input in, std::string_view before_regex, std::string_view after_regex);
CellList find_cells_range_rows(Input in, uint32_t start_row, uint32_t end_row);
CellList find_cells_range_cols(Input in, uint16_t start_col, uint16_t end_col);
TextList find_values_by_col_rows(Input in, uint16_t col, std::span<const uint32_t> rows);
TextList find_values_by_row_cols(Input in, uint32_t row, std::span<const uint16_t> cols);

// ---- On a sheet: the caller holds the sheet's read lock ----------------------------

// Every cell of the sheet in sheet order (ascending row, then column). Kept with the
// sheet and rebuilt only after a change that can alter it.
std::shared_ptr<const SheetOrder::Cells> sheet_order(const SheetRecord& sheet);
CellList all_cells(const SheetRecord& sheet);  // the same, as handles

struct RangeBounds {
  std::optional<uint32_t> start_row, end_row;  // absent: 1 and 1048576
  std::optional<uint16_t> start_col, end_col;  // absent: 1 and 16384
};
// Filters the cell map, then sorts only the kept cells into sheet order.
CellList get_cells_by_range(const SheetRecord& sheet, const RangeBounds& bounds);

// Map lookups (cell_at, value_at, get_value_cell) are sheet operations: see sheet.h.

}  // namespace pelorix::search
