/*
 * Tests the search operations on a sheet filled cell by cell. The fixture inserts each cell into
 * the sheet's map and invalidates the cached order, so the next call to in() builds a fresh sheet
 * order. That order is kept in order_, which keeps the cell list alive while the returned Input is
 * in use. The tests cover first-match and text-form rules, row and column limits, section and
 * range scans, when patterns compile, list inputs with duplicates, and the text forms that
 * unlocked reads keep. Results are compared by A1 names, or "none" when no cell is found.
 */
#include "pelorix/search/operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorix::search {
namespace {

// A sheet filled cell by cell, searched in sheet order.
class SearchSheet : public testing::Test {
 protected:
  void put(const char* a1, std::string_view text) {
    // Parses the A1 text first, so a malformed name throws LetterError before anything is
    // inserted.
    put(read_letter_coordinate(a1), text);
  }
  void put(Coordinate at, std::string_view text) {
    // insert_or_assign replaces any cell already at that coordinate, and invalidating makes the
    // next sheet_order rebuild rather than reuse the cached list.
    sheet_.cells.insert_or_assign(at, CellHandle::make(at, text));
    sheet_.order.invalidate();
  }
  void put_text(const char* a1, std::string_view text) {
    const Coordinate at = read_letter_coordinate(a1);
    // Stores the value as text, so "05" or "5\t" stay text and are not read as numbers the way
    // put's strings are.
    sheet_.cells.insert_or_assign(at, CellHandle::make(at, CellValue::text(text), "s", std::nullopt));
    sheet_.order.invalidate();
  }
  Input in() {
    // Each call takes the current order; holding it in the fixture keeps it alive after in()
    // returns.
    order_ = sheet_order(sheet_);
    return *order_;
  }
  static std::vector<std::string> names(const CellList& cells) {
    std::vector<std::string> out;
    for (const auto& c : cells) out.push_back(a1_text(c.read()->coordinate()));
    return out;
  }
  static std::string name(const std::optional<CellHandle>& cell) {
    return cell ? a1_text(cell->read()->coordinate()) : "none";
  }
  using Names = std::vector<std::string>;

  SheetRecord sheet_{"S", "visible"};
  std::shared_ptr<const SheetOrder::Cells> order_;
};

TEST_F(SearchSheet, FirstMatchIsTheLowestInSheetOrder) {
  put("B5", "1");
  put("A1", "10");
  put("C1", "1");
  EXPECT_EQ(name(find_cell_by_regex(in(), "1")), "A1");   // containment
  EXPECT_EQ(name(find_cell_by_regex(in(), "")), "A1");
  // The trimmed compare needs the whole text to match, so A1's "10" fails and C1 wins because row
  // 1 sorts before B5's row 5.
  EXPECT_EQ(name(find_cell_by_trimmed_str(in(), " 1 ")), "C1");
  EXPECT_EQ(name(find_cell_by_regex(in(), "2")), "none");
  // Letter lookup ignores case and '$' signs; "A0" parses to row 0, where no cell exists, while
  // "A" has no row digits and throws.
  EXPECT_EQ(name(find_cell_by_letter(in(), "$b$5")), "B5");
  EXPECT_EQ(name(find_cell_by_letter(in(), "A0")), "none");
  EXPECT_THROW(find_cell_by_letter(in(), "A"), LetterError);
  EXPECT_EQ(name(find_cell_by_coords(in(), 1, 3)), "C1");
  // Returns the cell's text form, and nullopt when no cell sits at (9, 9).
  EXPECT_EQ(find_value_by_coords(in(), 1, 1), "10");
  EXPECT_EQ(find_value_by_coords(in(), 9, 9), std::nullopt);
}

TEST_F(SearchSheet, EmptyInputFindsNothing) {
  // Even the empty pattern, which matches every cell, finds nothing when there are no cells.
  EXPECT_EQ(name(find_cell_by_regex(in(), "")), "none");
  EXPECT_TRUE(find_cells_by_regex(in(), "").empty());
  EXPECT_TRUE(find_cells_multi_regex(in(), "", "").empty());
  EXPECT_TRUE(find_cells_between_regex(in(), "", "").empty());
  EXPECT_TRUE(get_cells_by_range(sheet_, {}).empty());
}

TEST_F(SearchSheet, TextFormsAreWhatTheTextRulesSee) {
  put("A1", "5");  // integer
  put_text("A2", "5\t");
  put_text("A3", "05");
  put("A4", "1.0");   // number 1, text '1'
  put("A5", "true");  // bool
  put("A6", "");      // empty
  EXPECT_EQ(names(find_cells_by_str(in(), " 5 ")), (Names{"A1", "A2"}));
  // A4's text form is "1", so the literal "1.0" matches no cell while "1" finds A4 alone.
  EXPECT_EQ(names(find_cells_by_str(in(), "1.0")), Names{});
  EXPECT_EQ(names(find_cells_by_str(in(), "1")), Names{"A4"});
  EXPECT_EQ(names(find_cells_by_regex(in(), "true")), Names{"A5"});
  EXPECT_EQ(find_cells_by_regex(in(), "").size(), 6u);  // empty cells included
}

TEST_F(SearchSheet, LimitedSearchesStopAtTheirColumnOrRow) {
  put("A1", "x");
  put("C1", "x");
  put("D1", "x");
  put("A10", "x");
  put("A11", "x");
  put(Coordinate{0, 0}, "x");
  // The rows variant keeps cells whose column is at most 3, which drops D1 (column 4);
  // Coordinate{0,0} prints as "0", sorts first and passes even a limit of 0.
  EXPECT_EQ(names(find_cells_for_rows_by_regex(in(), "x", 3)), (Names{"0", "A1", "C1", "A10", "A11"}));
  EXPECT_EQ(names(find_cells_for_rows_by_regex(in(), "x", 0)), Names{"0"});
  // The columns variant bounds the row instead: 10 keeps A10 and drops A11.
  EXPECT_EQ(names(find_cells_for_cols_by_regex(in(), "x", 10)), (Names{"0", "A1", "C1", "D1", "A10"}));
  EXPECT_EQ(names(find_cells_for_cols_by_regex(in(), "x", 0)), Names{"0"});
}

TEST_F(SearchSheet, SectionScans) {
  put("A1", "Start");
  put("A2", "x");
  put("B2", "y");
  put("A3", "End");
  put("A4", "Start");
  put("A5", "End");
  // The multi scan returns only the cells that open or close a section: both Start cells and both
  // End cells.
  EXPECT_EQ(names(find_cells_multi_regex(in(), "Start", "End")), (Names{"A1", "A3", "A4", "A5"}));
  // The between scan returns every cell in the rows from the first opening row to its closing row,
  // here rows 1 to 3, B2 included; the second section is ignored.
  EXPECT_EQ(names(find_cells_between_regex(in(), "Start", "End")), (Names{"A1", "A2", "B2", "A3"}));
  // Both patterns empty: every cell flips the state; rows of the first two cells.
  EXPECT_EQ(find_cells_multi_regex(in(), "", "").size(), 6u);
  EXPECT_EQ(names(find_cells_between_regex(in(), "", "")), (Names{"A1", "A2", "B2"}));
  // No opening: nothing, though cells match the closing pattern.
  EXPECT_EQ(names(find_cells_between_regex(in(), "Nope", "End")), Names{});
  // The closing pattern is tried only when the opening one did not open.
  EXPECT_EQ(names(find_cells_multi_regex(in(), "t", "Start")), (Names{"A1", "A4"}));
}

TEST_F(SearchSheet, SectionScanEdgeCases) {
  put("A1", "Start");
  put("A2", "Start");
  put("A3", "End");
  put("A6", "tail");
  put("A3", "StartEnd");  // opens (flag false) then, as the only cell, stays open
  // A1 opens the section; A2's second Start neither opens again nor closes; A3's "StartEnd"
  // matches the closing pattern and is returned; A6 matches neither pattern.
  EXPECT_EQ(names(find_cells_multi_regex(in(), "Start", "End")), (Names{"A1", "A3"}));
  put("A1", "x");
  put("A2", "x");
  put("B3", "Start");
  put("A3", "y");
  // Opening at B3 and never closed: rows 3 and above, A3 included.
  EXPECT_EQ(names(find_cells_between_regex(in(), "Start", "End")), (Names{"A3", "B3", "A6"}));
}

TEST_F(SearchSheet, UnsortedInputWithAClosingAboveTheOpeningKeepsNothing) {
  auto open = CellHandle::make(Coordinate{5, 1}, "Start");
  auto mid = CellHandle::make(Coordinate{3, 1}, "x");
  auto close = CellHandle::make(Coordinate{2, 1}, "End");
  std::vector<const CellHandle*> cells{&open, &mid, &close};
  // With the opening at row 5 and the closing at row 2, the row span is empty, yet the multi scan
  // still reports both state-changing cells.
  EXPECT_TRUE(find_cells_between_regex(cells, "Start", "End").empty());
  EXPECT_EQ(find_cells_multi_regex(cells, "Start", "End").size(), 2u);
}

TEST_F(SearchSheet, PatternsCompileBeforeAnyCellAndInOrder) {
  put("A1", "x");
  const std::string huge(100000, 'a');
  // 100000 characters pass the engine's size limit, so compiling throws PatternError even though a
  // cell exists.
  EXPECT_THROW(find_cells_by_regex(in(), huge), PatternError);
  EXPECT_THROW(find_cell_by_regex(in(), huge), PatternError);
  EXPECT_THROW(find_cells_for_rows_by_regex(in(), huge, 1), PatternError);
  // The opening pattern is valid and A1 would match it, yet the invalid closing pattern still
  // throws, so both patterns compile before any cell is read.
  EXPECT_THROW(find_cells_multi_regex(in(), "x", huge), PatternError);
  EXPECT_THROW(find_cells_between_regex(in(), huge, "x"), PatternError);
  // An empty input still compiles its pattern.
  EXPECT_THROW(find_cells_by_regex({}, huge), PatternError);
}

TEST_F(SearchSheet, RangeSearches) {
  put("B3", "b3");
  put("A3", "a3");
  put("C4", "c4");
  put("A1", "a1");
  put(Coordinate{1048577, 1}, "far");
  put(Coordinate{0, 1}, "zero");
  // Row bounds are inclusive at both ends; a start above the end gives nothing.
  EXPECT_EQ(names(find_cells_range_rows(in(), 3, 3)), (Names{"A3", "B3"}));
  EXPECT_EQ(names(find_cells_range_rows(in(), 5, 2)), Names{});
  // Only the row-0 cell falls outside 1..2000000, so the far row 1048577 counts among the 5.
  EXPECT_EQ(find_cells_range_rows(in(), 1, 2000000).size(), 5u);
  EXPECT_EQ(names(find_cells_range_cols(in(), 2, 3)), (Names{"B3", "C4"}));
  // Default bounds leave out both the row-0 cell and the row-1048577 cell.
  EXPECT_EQ(names(get_cells_by_range(sheet_, {})), (Names{"A1", "A3", "B3", "C4"}));
  EXPECT_EQ(names(get_cells_by_range(sheet_, {.start_row = 3})), (Names{"A3", "B3", "C4"}));
  EXPECT_EQ(names(get_cells_by_range(sheet_, {.end_row = 3, .start_col = 2})), (Names{"B3"}));
  EXPECT_EQ(names(get_cells_by_range(sheet_, {.start_row = 0, .end_row = 0})), (Names{"A0"}));
}

TEST_F(SearchSheet, ValueSearchesFollowTheInputNotTheList) {
  put("B5", "five");
  put("B3", "three");
  put("C3", "");
  put("C5", "other");
  const uint32_t rows[] = {5, 3, 3, 9};
  // Results follow input order (B3 before B5). The repeated 3 adds nothing, and the missing row 9
  // adds no entry.
  EXPECT_EQ(find_values_by_col_rows(in(), 2, rows), (TextList{"three", "five"}));
  const uint16_t cols[] = {3, 2};
  // C3's empty text is still returned, after B3 in input order.
  EXPECT_EQ(find_values_by_row_cols(in(), 3, cols), (TextList{"three", ""}));
  EXPECT_EQ(find_values_by_row_cols(in(), 3, {}), TextList{});
}

TEST_F(SearchSheet, ListInputsKeepDuplicatesAndTheirOrder) {
  auto a = CellHandle::make(Coordinate{2, 2}, "Total");
  auto b = CellHandle::make(Coordinate{2, 2}, " Total ");
  std::vector<const CellHandle*> cells{&b, &a, &b};
  // Duplicate pointers in a list input are searched once per entry, and " Total " counts because
  // the string search trims.
  EXPECT_EQ(find_cells_by_str(cells, "Total").size(), 3u);
  // Every single-result lookup returns b, the first entry in list order.
  EXPECT_TRUE(*find_cell_by_coords(cells, 2, 2) == b);
  EXPECT_TRUE(*find_cell_by_letter(cells, "b2") == b);
  EXPECT_TRUE(*find_cell_by_regex(cells, "Total") == b);
  EXPECT_TRUE(*find_cell_by_trimmed_str(cells, "Total") == b);
  // Values are returned untrimmed, one per entry, in list order.
  EXPECT_EQ(find_values_by_col_rows(cells, 2, std::vector<uint32_t>{2}), (TextList{" Total ", "Total", " Total "}));
}

// Large enough for the pool to split the cells between workers.
TEST_F(SearchSheet, UnlockedSearchesKeepTextFormsThatFollowEveryWrite) {
  constexpr uint32_t kRows = 5000;
  for (uint32_t r = 1; r <= kRows; ++r) {
    put(Coordinate{r, 1}, std::to_string(r) + ".5");
    put(Coordinate{r, 2}, std::to_string(r));
    put(Coordinate{r, 3}, "2024-01-0" + std::to_string(1 + r % 9) + " 10:20:30");
  }
  const auto kept = [&] {
    std::size_t n = 0;
    // Reads without locking to count the cells whose value holds a cached text form.
    for (const auto& [at, cell] : sheet_.cells) n += cell.unlocked().value().text_form_cached();
    return n;
  };
  const auto order = sheet_order(sheet_);
  const Input locked(*order), unlocked(*order, CellReads::Unlocked);
  const std::size_t found = find_cells_by_regex(locked, "77").size();
  EXPECT_EQ(kept(), 0u);  // a reader under locks keeps nothing: other readers may run
  EXPECT_EQ(find_cells_by_regex(unlocked, "77").size(), found);
  // One unlocked search caches a text form for every cell it visits: 3 × 5000 = 15000.
  EXPECT_EQ(kept(), 3 * kRows);
  EXPECT_EQ(find_cells_by_regex(unlocked, "4999.5").size(), 1u);
  // Dates end in "-09 " when r % 9 == 8, that is r = 8, 17, …, 4997: 555 rows, which is 5000 / 9.
  EXPECT_EQ(find_cells_by_regex(locked, "-09 ").size(), kRows / 9);

  for (uint32_t r = 1; r <= kRows; r += 2) sheet_.cells.at({r, 1}).write()->set_value(CellValue::integer(-1));
  // The 2500 odd-row writes each drop that cell's cached form: 15000 − 2500 = 12500.
  EXPECT_EQ(kept(), 3 * kRows - (kRows + 1) / 2);
  EXPECT_EQ(find_cells_by_regex(unlocked, "-1").size(), (kRows + 1) / 2);
  // Row 4999 is odd, so its "4999.5" became -1, while even row 4998 keeps "4998.5".
  EXPECT_EQ(find_cells_by_regex(unlocked, "4999.5").size(), 0u);
  EXPECT_EQ(find_cells_by_regex(unlocked, "4998.5").size(), 1u);
}

}  // namespace
}  // namespace pelorix::search
