// The sheet record: name, state, the cell grid, merged ranges, comments and
// row/column dimensions. Callers hold the sheet's lock (read or write) around every
// operation; the operations take cell locks one at a time themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "pelorix/cell.h"
#include "pelorix/coordinate.h"
#include "pelorix/shared.h"
#include "pelorix/sheet_order.h"

namespace pelorix {

inline constexpr double kDefaultRowHeight = 20.0;
inline constexpr double kDefaultColumnWidth = 22.5;

struct MergedRange {
  uint32_t start_row = 0, end_row = 0;
  uint16_t start_col = 0, end_col = 0;
  friend bool operator==(const MergedRange&, const MergedRange&) = default;
};

struct RowEntry {
  uint32_t row_num = 0;
  double height = kDefaultRowHeight;
  bool hidden = false;
};

struct ColumnEntry {
  uint16_t col_num = 0;
  double width = kDefaultColumnWidth;
  bool hidden = false;
};

struct CommentRecord {
  std::string text;
  std::string author;
  Coordinate coordinate;
};
using CommentHandle = Shared<CommentRecord>;

using CellMap = absl::flat_hash_map<Coordinate, CellHandle>;

struct SheetRecord {
  SheetRecord(std::string name, std::string sheet_state)
      : name(std::move(name)), sheet_state(std::move(sheet_state)) {}

  std::string name;
  std::string sheet_state;
  std::vector<MergedRange> merge_cells;
  CellMap cells;
  absl::flat_hash_map<uint32_t, RowEntry> rows;
  double default_height = kDefaultRowHeight;
  absl::flat_hash_map<uint16_t, ColumnEntry> columns;
  double default_width = kDefaultColumnWidth;
  std::vector<CommentHandle> comments;

  // Not part of the sheet's contents: the cached sheet order of `cells`.
  SheetOrder order;
};

using SheetHandle = Shared<SheetRecord>;

}  // namespace pelorix
