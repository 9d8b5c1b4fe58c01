#include "pelorix/sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace pelorix {
namespace {

SheetRecord sheet_with(std::initializer_list<std::pair<Coordinate, const char*>> cells) {
  SheetRecord sheet("Data", "visible");
  for (const auto& [at, text] : cells) cell(sheet, at, text);
  return sheet;
}

// Key, record coordinate and text form of every cell, in key order.
struct Filed {
  Coordinate key, record;
  std::string text;
  friend bool operator==(const Filed&, const Filed&) = default;
};
std::vector<Filed> filed(const SheetRecord& sheet) {
  std::vector<Filed> out;
  for (const auto& [key, handle] : sheet.cells) {
    auto r = handle.read();
    out.push_back({key, r->coordinate(), TextForm(r->value()).str()});
  }
  std::sort(out.begin(), out.end(), [](const Filed& a, const Filed& b) { return a.key < b.key; });
  return out;
}

TEST(SheetGrid, GetOrCreateFilesOneRecordPerCoordinate) {
  SheetRecord sheet("Data", "visible");
  CellHandle made = cell(sheet, {1, 1}, "5");
  EXPECT_EQ(made.read()->data_type(), "n");
  EXPECT_EQ(get_value_cell(sheet, {1, 1}), "5");

  CellHandle again = cell(sheet, {1, 1}, std::nullopt);
  EXPECT_TRUE(again == made);
  EXPECT_EQ(again.read()->data_type(), "General");  // reset, value kept
  EXPECT_EQ(get_value_cell(sheet, {1, 1}), "5");

  made.write()->set_formula("=A2");
  cell(sheet, {1, 1}, "");
  EXPECT_TRUE(made.read()->is_value_empty());
  EXPECT_FALSE(made.read()->formula().has_value());
  EXPECT_EQ(cell_count(sheet), 1u);
}

// A large sheet drops its cells in its own order: the cells someone still holds
// stay whole, every other one is freed (the sanitizers see both). Its cells come from
// an import's arena and from the heap, memory far apart.
TEST(SheetGrid, DroppedLargeSheetLeavesHeldCellsWhole) {
  const auto text = [](uint32_t row) { return "a text too long to be kept inline " + std::to_string(row); };
  std::vector<CellHandle> held;
  {
    SheetRecord sheet("Data", "visible");
    RecordArena arena;
    std::vector<CellHandle> imported;
    for (uint32_t row = 1; row <= 2000; ++row) {
      imported.push_back(CellHandle::make_in(&arena, Coordinate{row, 4}, text(row)));
    }
    held.push_back(imported[499]);
    file_cells(sheet, std::move(imported));
    for (uint32_t row = 1; row <= 3000; ++row) {
      for (uint16_t col = 1; col <= 3; ++col) {
        CellHandle made = cell(sheet, {row, col}, text(row));
        if (row % 1000 == 0 && col == 2) held.push_back(std::move(made));
      }
    }
  }
  ASSERT_EQ(held.size(), 4u);
  const Coordinate expected[] = {{500, 4}, {1000, 2}, {2000, 2}, {3000, 2}};
  for (std::size_t i = 0; i < held.size(); ++i) {
    auto r = held[i].read();
    EXPECT_EQ(r->coordinate(), expected[i]);
    EXPECT_EQ(TextForm(r->value()).str(), text(expected[i].row));
  }
}

TEST(SheetGrid, FiledCellsKeepTheLastAtEachCoordinate) {
  SheetRecord sheet("Data", "visible");
  std::vector<CellHandle> made;
  for (const auto& [at, text] : {std::pair{Coordinate{2, 1}, "a"}, {Coordinate{1, 1}, "b"}, {Coordinate{2, 1}, "c"}}) {
    made.push_back(CellHandle::make(at, text));
  }
  file_cells(sheet, std::move(made));
  EXPECT_EQ(filed(sheet), (std::vector<Filed>{{{1, 1}, {1, 1}, "b"}, {{2, 1}, {2, 1}, "c"}}));
  EXPECT_EQ(get_value_cell(sheet, {2, 1}), "c");
}

TEST(SheetGrid, LookupsWithoutACell) {
  SheetRecord sheet = sheet_with({{{2, 3}, "x"}});
  EXPECT_EQ(get_value_cell(sheet, {3, 2}), "");
  EXPECT_EQ(value_at(sheet, {3, 2}), std::nullopt);
  EXPECT_FALSE(cell_at(sheet, {3, 2}).has_value());
  EXPECT_EQ(value_at(sheet, {2, 3}), "x");
  EXPECT_TRUE(cell_at(sheet, {2, 3}).has_value());
}

TEST(SheetGrid, ExtentReadsTheRecordsAndAcceptsZero) {
  SheetRecord sheet("S", "visible");
  EXPECT_EQ(max_row(sheet), 0u);
  EXPECT_EQ(max_column(sheet), 0u);
  cell(sheet, {0, 0}, std::nullopt);
  EXPECT_EQ(max_row(sheet), 0u);
  cell(sheet, {4294967295u, 2}, std::nullopt);
  cell(sheet, {7, 65535}, std::nullopt);
  EXPECT_EQ(max_row(sheet), 4294967295u);
  EXPECT_EQ(max_column(sheet), 65535u);
  EXPECT_EQ(debug_text(sheet), "Sheet (S) cells: 3");
}

// The order a sheet keeps: untouched by changes of existing cells, extended in place
// by new ones (the same order object, not one built anew).
TEST(SheetGrid, KeptOrderStaysThroughChangesAndGrowsWithNewCells) {
  SheetRecord sheet = sheet_with({{{1, 1}, "a"}, {{3, 1}, "c"}});
  const SheetOrder::Cells* kept = sheet.order.in_order(sheet.cells).get();
  cell(sheet, {1, 1}, "changed");
  cell(sheet, {3, 1}, std::nullopt);
  cell_at(sheet, {3, 1})->write()->set_style("bold");
  get_value_cell(sheet, {1, 1});
  EXPECT_EQ(sheet.order.in_order(sheet.cells).get(), kept);

  cell(sheet, {4, 1}, "d");  // after the last cell: appended
  cell(sheet, {2, 1}, "b");  // before it: merged by the next reader
  cell(sheet, {0, 0}, "z");
  const auto order = sheet.order.in_order(sheet.cells);
  EXPECT_EQ(order.get(), kept);
  std::vector<std::string> texts;
  for (const CellHandle* c : *order) texts.push_back(TextForm(c->read()->value()).str());
  EXPECT_EQ(texts, (std::vector<std::string>{"z", "changed", "b", "c", "d"}));
}

TEST(SheetDimensions, EntriesAreMadeOnFirstSetAndKeepTheOtherField) {
  SheetRecord sheet("S", "visible");
  EXPECT_EQ(height_of_row(sheet, 1), 20.0);
  EXPECT_EQ(width_of_column(sheet, 1), 22.5);
  EXPECT_FALSE(is_row_hidden(sheet, 1));
  EXPECT_TRUE(sheet.rows.empty());  // getters make no entry

  set_hidden_column(sheet, 2, true);
  EXPECT_EQ(width_of_column(sheet, 2), 22.5);
  set_width_column(sheet, 2, 10.0);
  EXPECT_TRUE(is_column_hidden(sheet, 2));
  EXPECT_EQ(sheet.columns.at(2).col_num, 2);

  set_height_row(sheet, 0, -1.0);
  set_hidden_row(sheet, 7, true);
  set_hidden_row(sheet, 7, false);
  EXPECT_EQ(height_of_row(sheet, 0), -1.0);
  EXPECT_EQ(height_of_row(sheet, 7), 20.0);
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_EQ(sheet.rows.at(7).row_num, 7u);
}

// ---- Deletion -----------------------------------------------------------------------

TEST(SheetDelete, RowsRemoveTheBandAndMoveRecordsInPlace) {
  SheetRecord sheet = sheet_with({{{1, 1}, "r1"}, {{2, 1}, "r2"}, {{3, 1}, "r3"}, {{4, 1}, "r4"}, {{5, 1}, "r5"}});
  CellHandle removed = *cell_at(sheet, {2, 1});
  CellHandle moved = *cell_at(sheet, {5, 1});
  add_comment(sheet, CommentHandle::make(CommentRecord{"c", "a", {5, 1}}));
  add_merge_cells(sheet, {4, 5, 1, 1});
  set_height_row(sheet, 5, 30.0);

  delete_rows(sheet, 2, 2);

  EXPECT_EQ(filed(sheet), (std::vector<Filed>{{{1, 1}, {1, 1}, "r1"}, {{2, 1}, {2, 1}, "r4"}, {{3, 1}, {3, 1}, "r5"}}));
  EXPECT_EQ(max_row(sheet), 3u);
  EXPECT_EQ(moved.read()->coordinate(), (Coordinate{3, 1}));
  EXPECT_EQ(removed.read()->coordinate(), (Coordinate{2, 1}));  // detached, unchanged
  EXPECT_EQ(sheet.comments[0].read()->coordinate, (Coordinate{5, 1}));
  EXPECT_EQ(sheet.merge_cells[0], (MergedRange{4, 5, 1, 1}));
  EXPECT_EQ(height_of_row(sheet, 5), 30.0);
}

TEST(SheetDelete, ColumnsMoveOnlyTheColumn) {
  SheetRecord sheet = sheet_with({{{1, 1}, "a"}, {{1, 2}, "b"}, {{1, 5}, "e"}, {{3, 5}, "f"}});
  delete_cols(sheet, 2, 1);
  EXPECT_EQ(filed(sheet), (std::vector<Filed>{{{1, 1}, {1, 1}, "a"}, {{1, 4}, {1, 4}, "e"}, {{3, 4}, {3, 4}, "f"}}));
}

TEST(SheetDelete, IndexZeroMovesRowOneToZero) {
  SheetRecord sheet = sheet_with({{{0, 1}, "zero"}, {{1, 1}, "one"}});
  delete_rows(sheet, 0, 1);
  EXPECT_EQ(filed(sheet), (std::vector<Filed>{{{0, 1}, {0, 1}, "one"}}));
}

// Deleting drops the kept order only when cells go or move; moving bumps the
// process-wide count that sharing copies watch.
TEST(SheetDelete, KeptOrderIsDroppedOnlyWhenCellsChange) {
  SheetRecord sheet = sheet_with({{{1, 1}, "a"}, {{4, 1}, "b"}, {{9, 1}, "c"}});
  const SheetOrder::Cells* kept = sheet.order.in_order(sheet.cells).get();
  const uint64_t epoch = SheetOrder::epoch();
  delete_rows(sheet, 3, 0);
  delete_rows(sheet, 10, 5);
  delete_cols(sheet, 2, 3);
  EXPECT_EQ(sheet.order.in_order(sheet.cells).get(), kept);
  EXPECT_EQ(SheetOrder::epoch(), epoch);

  delete_rows(sheet, 9, 1);  // removes the last row, moves nothing
  EXPECT_EQ(SheetOrder::epoch(), epoch);
  EXPECT_EQ(sheet.order.in_order(sheet.cells)->size(), 2u);

  delete_rows(sheet, 2, 1);  // moves row 4
  EXPECT_GT(SheetOrder::epoch(), epoch);
  const auto order = sheet.order.in_order(sheet.cells);
  ASSERT_EQ(order->size(), 2u);
  EXPECT_EQ(order->back()->read()->coordinate(), (Coordinate{3, 1}));
}

// idx + amount above the axis limit must not wrap onto low numbers.
TEST(SheetDelete, BandPastTheAxisLimitIsCutThere) {
  constexpr uint32_t kMaxRow = std::numeric_limits<uint32_t>::max();
  SheetRecord rows = sheet_with({{{1, 1}, "low"}, {{kMaxRow - 1, 1}, "below"}, {{kMaxRow, 1}, "last"}});
  delete_rows(rows, kMaxRow, 10);  // would wrap to [max, 9)
  EXPECT_EQ(filed(rows), (std::vector<Filed>{{{1, 1}, {1, 1}, "low"}, {{kMaxRow - 1, 1}, {kMaxRow - 1, 1}, "below"}}));
  delete_rows(rows, 2, kMaxRow);  // everything from row 2 on
  EXPECT_EQ(filed(rows), (std::vector<Filed>{{{1, 1}, {1, 1}, "low"}}));

  constexpr uint16_t kMaxCol = std::numeric_limits<uint16_t>::max();
  SheetRecord cols = sheet_with({{{1, 3}, "low"}, {{1, kMaxCol}, "last"}});
  delete_cols(cols, kMaxCol - 1, kMaxCol);
  EXPECT_EQ(filed(cols), (std::vector<Filed>{{{1, 3}, {1, 3}, "low"}}));
}

// Two sheets sharing records (a copy): deleting in one moves the shared records, the
// other keeps filing them under the old keys and keeps answering by those keys.
TEST(SheetDelete, SharedRecordsStayReachableByTheOtherSheetsKeys) {
  SheetRecord a = sheet_with({{{1, 1}, "r1"}, {{2, 1}, "r2"}, {{3, 1}, "r3"}, {{4, 1}, "r4"}});
  SheetRecord b = a;  // shares the records
  delete_rows(a, 2, 1);

  // b: r3's record now says row 2 but is filed at 3; r2 (gone from a) still says 2.
  EXPECT_EQ(get_value_cell(b, {2, 1}), "r2");
  EXPECT_EQ(get_value_cell(b, {3, 1}), "r3");
  EXPECT_EQ(cell(b, {3, 1}, std::nullopt).read()->coordinate(), (Coordinate{2, 1}));
  EXPECT_EQ(cell_count(b), 4u);
  EXPECT_EQ(max_row(b), 3u);  // the records' rows: 1, 2, 2, 3

  // Deleting in b goes by b's keys: nothing doubled, nothing dropped but the band.
  delete_rows(b, 1, 1);
  EXPECT_EQ(filed(b), (std::vector<Filed>{{{1, 1}, {1, 1}, "r2"}, {{2, 1}, {2, 1}, "r3"}, {{3, 1}, {3, 1}, "r4"}}));
  // The records b moved are shared with a, which now reads them through its own keys.
  EXPECT_EQ(get_value_cell(a, {2, 1}), "r3");
  EXPECT_EQ(cell_at(a, {2, 1})->read()->coordinate(), (Coordinate{2, 1}));
}

// A loaded sheet tells a write into its file what report code changed: each cell by
// its mark, sizes and structure by the sheet's origin; a copy is a new sheet.
TEST(SheetOrigin, EveryChangeIsNotedAndACopyCarriesNone) {
  SheetRecord sheet("Data", "visible");
  sheet.origin.fingerprint = 7;
  const std::vector<std::pair<const char*, void (*)(CellRecord&)>> changes = {
      {"value", [](CellRecord& c) { c.set_value(CellValue::number(2)); }},
      {"formula", [](CellRecord& c) { c.set_formula("=1"); }},
      {"style", [](CellRecord& c) { c.set_style("s"); }},
      {"hidden value", [](CellRecord& c) { c.set_hidden_value("h"); }},
      {"data type", [](CellRecord& c) { c.reset_data_type(); }},
      {"place", [](CellRecord& c) { c.set_coordinate({9, 9}); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    CellRecord c({1, 1}, CellValue::number(1), "n", std::nullopt);
    c.mark_as_loaded();
    change(c);
    EXPECT_FALSE(c.as_loaded());
  }
  CellRecord general({1, 1}, CellValue::text("x"), "General", std::nullopt);
  general.mark_as_loaded();
  general.reset_data_type();  // already General: nothing changes
  EXPECT_TRUE(general.as_loaded());

  set_height_row(sheet, 3, 30);
  set_hidden_row(sheet, 4, true);
  set_width_column(sheet, 2, 10);
  EXPECT_EQ(sheet.origin.resized_rows, (absl::flat_hash_set<uint32_t>{3, 4}));
  EXPECT_EQ(sheet.origin.resized_columns, (absl::flat_hash_set<uint16_t>{2}));
  const SheetRecord copy(sheet);
  EXPECT_FALSE(copy.origin.loaded());
  EXPECT_TRUE(copy.origin.resized_rows.empty());

  delete_rows(sheet, 5, 1);  // no cell there: nothing moves
  EXPECT_FALSE(sheet.origin.restructured);
  cell(sheet, {6, 1}, "x");
  delete_rows(sheet, 5, 1);
  EXPECT_TRUE(sheet.origin.restructured);
}

}  // namespace
}  // namespace pelorix
