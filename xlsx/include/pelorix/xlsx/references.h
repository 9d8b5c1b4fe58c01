// A1 references: the coordinates of cells and merged ranges, and moving the
// references of a shared formula to another cell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelorix/coordinate.h"
#include "pelorix/sheet.h"

namespace pelorix::xlsx {

// The grid of a worksheet.
inline constexpr uint32_t kMaxRow = 1'048'576;
inline constexpr uint16_t kMaxColumn = 16'384;

// "B7" -> row 7, column 2 (letters in either case). nullopt for anything else,
// including a reference outside the grid.
std::optional<Coordinate> parse_cell_reference(std::string_view text);
// "A1:C2" -> rows 1..2, columns 1..3; a single cell "B7" is the range of that cell.
std::optional<MergedRange> parse_range_reference(std::string_view text);

// The formula as it reads in a cell `rows` below and `columns` right of the cell it
// was written for: relative references move, absolute ($) parts stay; cell
// references, ranges, whole columns (A:C) and whole rows (1:3), sheet-qualified or
// not. Text in string literals, quoted sheet names and brackets is left alone. A
// reference moved off the grid becomes #REF!, as spreadsheet programs show it.
// Appends the moved formula to `out`, in one pass over the formula.
void append_moved_formula(std::string& out, std::string_view formula, int64_t rows, int64_t columns);
inline std::string move_formula(std::string_view formula, int64_t rows, int64_t columns) {
  std::string out;
  append_moved_formula(out, formula, rows, columns);
  return out;
}

}  // namespace pelorix::xlsx
