// The sheet record: name, state, the cell grid, merged ranges, comments and
// row/column dimensions. Callers hold the sheet's lock (read or write) around every
// operation; the operations take cell locks one at a time themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pelorix/cell.h"
#include "pelorix/coordinate.h"
#include "pelorix/base/shared.h"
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

struct SnapshotIndex;  // snapshot.h
// What seal_snapshot kept for a snapshot's searches; empty on every other sheet. A
// copy of a sheet can be changed, so it never carries the index along.
struct SnapshotSeal {
  std::shared_ptr<const SnapshotIndex> index;
  SnapshotSeal() = default;
  SnapshotSeal(const SnapshotSeal&) {}
  SnapshotSeal& operator=(const SnapshotSeal&) { index.reset(); return *this; }
};

// What a write into the file a sheet was loaded from needs to know to copy what did
// not change: which part of which file the sheet came from (a fingerprint the file
// layer makes; 0 for a sheet no load made) and what report code changed since beside
// the cells, which carry their own mark (CellRecord::as_loaded). A copy of a sheet is
// a new sheet: it never carries the origin along.
struct SheetOrigin {
  uint64_t fingerprint = 0;
  bool restructured = false;  // rows or columns deleted, or cells the part held apart from their rows
  absl::flat_hash_set<uint32_t> resized_rows;     // a row's height or hidden flag set
  absl::flat_hash_set<uint16_t> resized_columns;  // a column's width or hidden flag set

  SheetOrigin() = default;
  SheetOrigin(SheetOrigin&&) = default;
  SheetOrigin(const SheetOrigin&) {}
  SheetOrigin& operator=(const SheetOrigin&) = delete;
  bool loaded() const { return fingerprint != 0; }
};

struct SheetRecord {
  SheetRecord(std::string name, std::string sheet_state)
      : name(std::move(name)), sheet_state(std::move(sheet_state)) {}
  SheetRecord(const SheetRecord&) = default;
  SheetRecord(SheetRecord&&) = default;
  // Copied (copy_sheet), never assigned: the kept order cannot be assigned.
  SheetRecord& operator=(const SheetRecord&) = delete;
  SheetRecord& operator=(SheetRecord&&) = delete;
  ~SheetRecord();  // drops the cell handles in an order that suits the cache

  std::string name;
  std::string sheet_state;
  std::vector<MergedRange> merge_cells;
  CellMap cells;
  absl::flat_hash_map<uint32_t, RowEntry> rows;
  double default_height = kDefaultRowHeight;
  absl::flat_hash_map<uint16_t, ColumnEntry> columns;
  double default_width = kDefaultColumnWidth;
  std::vector<CommentHandle> comments;

  // Not part of the sheet's contents: the cached sheet order of `cells`, on a
  // snapshot what seal_snapshot built for its searches, and on a loaded sheet where
  // it came from.
  SheetOrder order;
  SnapshotSeal sealed;
  SheetOrigin origin;
};

using SheetHandle = Shared<SheetRecord>;

// ---- Operations on a sheet record ------------------------------------------------
// The caller holds the sheet's lock: read for the const ones, write for the others.
//
// Lookups by coordinate go by the cell map's key. A copied sheet shares its cell
// records with its source; when rows or columns are deleted in one of them, the
// moved records carry new coordinates while the other sheet still files them under
// the old keys. That other sheet keeps answering by its own keys: `cell`,
// `get_value_cell`, `value_at` and `cell_at` at (r, c) reach the record filed at
// (r, c), whatever coordinate the record now carries. No cell is lost or doubled.

// Get or create: the cell filed at `at`, made (Empty, or inferred from `text`) when
// absent. With a text the value is set from it; without one the data type is reset
// to "General" and the value is kept.
CellHandle cell(SheetRecord& sheet, Coordinate at, std::optional<std::string_view> text);

// Files the cells an importer made for a new sheet that nothing else reaches yet (its
// map empty): `made` in the order the cells came, a later cell at a coordinate
// replacing an earlier one. One pass with the map sized once.
void file_cells(SheetRecord& sheet, std::vector<CellHandle> made);

std::optional<CellHandle> cell_at(const SheetRecord& sheet, Coordinate at);
// The text form of the value of the cell at `at`; nullopt without a cell.
std::optional<std::string> value_at(const SheetRecord& sheet, Coordinate at);
// The same, with the empty string (the text form of Empty) for a missing cell.
std::string get_value_cell(const SheetRecord& sheet, Coordinate at);

// The largest row / column that any cell record carries; 0 without cells.
uint32_t max_row(const SheetRecord& sheet);
uint16_t max_column(const SheetRecord& sheet);
std::size_t cell_count(const SheetRecord& sheet);

// "Sheet (<name>) cells: <count>".
std::string debug_text(const SheetRecord& sheet);

// Dimensions: an entry is made on the first set (height 20.0 / width 22.5, not
// hidden) and never removed; the getters fall back to the sheet's defaults.
void set_height_row(SheetRecord& sheet, uint32_t row, double height);
void set_hidden_row(SheetRecord& sheet, uint32_t row, bool hidden);
void set_width_column(SheetRecord& sheet, uint16_t column, double width);
void set_hidden_column(SheetRecord& sheet, uint16_t column, bool hidden);
double height_of_row(const SheetRecord& sheet, uint32_t row);
bool is_row_hidden(const SheetRecord& sheet, uint32_t row);
double width_of_column(const SheetRecord& sheet, uint16_t column);
bool is_column_hidden(const SheetRecord& sheet, uint16_t column);

// Merged ranges and comments are stored as given and only ever appended.
void add_merge_cells(SheetRecord& sheet, MergedRange range);
void add_comment(SheetRecord& sheet, CommentHandle comment);

// Removes the band of `amount` rows (columns) from `idx` and moves the cells beyond
// it up (left) by `amount`, records changed in place. Merged ranges, comments and
// dimension entries keep their numbers. A band reaching past the last row (column)
// is cut there.
void delete_rows(SheetRecord& sheet, uint32_t idx, uint32_t amount);
void delete_cols(SheetRecord& sheet, uint16_t idx, uint16_t amount);

}  // namespace pelorix
