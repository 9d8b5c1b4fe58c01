// Snapshot searches over the text buffer, and the functions over lists of sealed
// cells, give exactly what the locked per-cell operations give: on random sheets
// (texts with NUL, non-ASCII, white space and empties, numbers and dates, long texts
// that many cells share), with needles from the cells and across cell boundaries, for
// every scan kernel, on one worker and on the default pool.
#include "pelorix/search/snapshot_search.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pelorix/search/scan.h"
#include "pelorix/unicode.h"

namespace pelorix::search {
namespace {

CellValue random_value(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"a",  "b",      "ab", " ",   std::string("\0", 1),
                                                  "é",  "ß",      "To", "tal", "\t",
                                                  "\xE3\x80\x80" /* ideographic space */};
  // Long texts many cells hold at once (as a file's shared strings), which the index
  // keeps out of its buffer.
  static const std::vector<CellValue> counted = {
      CellValue::counted_text(std::string("ab Total\0 tal", 14) + "é ab"),
      CellValue::counted_text("\t To" + std::string(40, 'b') + "tal a"),
      CellValue::counted_text(" ab ab ab ab ab ab ")};
  switch (rng() % 9) {
    case 8: return counted[rng() % counted.size()];
    case 0: return CellValue();
    case 1: return CellValue::number((static_cast<int>(rng() % 2000) - 1000) / 8.0);
    case 2: return CellValue::integer(static_cast<int32_t>(rng() % 100));
    case 3: return CellValue::boolean(rng() % 2);
    case 4: return CellValue::date_time({2024, 3, 5, 7, 8, 9, static_cast<uint32_t>(rng() % 2) * 250'000'000});
    default: {
      std::string text;
      for (int n = static_cast<int>(rng() % 5); n > 0; --n) text += pieces[rng() % pieces.size()];
      return CellValue::text(text);
    }
  }
}

// A random sealed snapshot of about `n` cells, some rows sparse, row and column 0 included.
// The snapshot is sealed from the cells as made, repeated coordinates included; a
// writable sheet that files the same cells (a later one replacing an earlier one) is
// the reference the locked operations search.
struct RandomSnapshot {
  SheetRecord sheet{"R", "visible"};
  SheetRecord reference{"R", "visible"};
  std::shared_ptr<const SheetOrder::Cells> order;  // the locked operations' input

  RandomSnapshot(std::mt19937& rng, std::size_t n, bool importer_sorted) {
    std::vector<CellHandle> made;
    for (std::size_t i = 0; i < n; ++i) {
      const Coordinate at{static_cast<uint32_t>(rng() % (n / 4 + 1)), static_cast<uint16_t>(rng() % 6)};
      auto cell = CellHandle::make(at, random_value(rng), "s", std::nullopt);
      reference.cells.insert_or_assign(at, cell);
      made.push_back(std::move(cell));
    }
    if (importer_sorted) {  // as an importer that saw coordinates rise hands them over
      std::vector<std::pair<uint64_t, CellHandle>> keyed;
      for (const auto& [at, cell] : reference.cells) keyed.emplace_back(at.key(), cell);
      std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      made.clear();
      for (auto& k : keyed) made.push_back(k.second);
    }
    seal_snapshot(sheet, std::move(made), importer_sorted);
    order = sheet_order(reference);
  }
  const SnapshotIndex& index() const { return *snapshot_index(sheet); }
  Input input() const { return *order; }
  std::string text(std::size_t i) const { return TextForm((*order)[i]->read()->value()).str(); }
};

// Needles: parts of cell texts, parts spanning two neighbouring cells, the empty one,
// one that is nowhere, a long one.
std::vector<std::string> needles(std::mt19937& rng, const RandomSnapshot& s) {
  std::vector<std::string> out = {"", "a", " ", std::string("\0", 1), "é", "Total", "zzz", std::string(100, 'a')};
  const std::size_t n = s.order->size();
  for (int k = 0; k < 12 && n > 1; ++k) {
    const std::size_t i = rng() % (n - 1);
    const std::string here = s.text(i), both = here + s.text(i + 1);
    if (!here.empty()) out.push_back(here.substr(rng() % here.size()));
    if (!here.empty() && both.size() > here.size()) {
      const std::size_t from = rng() % here.size();
      out.push_back(both.substr(from, here.size() - from + 1 + rng() % (both.size() - here.size())));
    }
  }
  return out;
}

// A result, or the error thrown instead: both sides must fail alike.
template <class F>
auto outcome(F&& f) -> std::pair<std::optional<decltype(f())>, std::string> {
  try {
    return {f(), ""};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}
#define EXPECT_SAME(ours, locked) EXPECT_EQ(outcome([&] { return ours; }), outcome([&] { return locked; }))

template <class F>
void for_each_kernel(F&& f) {
  const auto kernels = available_scan_kernels();
  for (ScanKernel k : kernels) {
    SCOPED_TRACE(static_cast<int>(k));
    use_scan_kernel(k);
    f();
  }
  use_scan_kernel(kernels.front());
}

// One worker and the default pool alike. (Sanitizer builds run every piece on plain
// threads of their own, where one worker is no separate case.)
template <class F>
void on_one_worker_and_many(F&& f) {
#if !defined(__SANITIZE_THREAD__)
  {
    SCOPED_TRACE("one worker");
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    f();
  }
#endif
  SCOPED_TRACE("default pool");
  f();
}

void check_sheet(std::mt19937& rng, const RandomSnapshot& r) {
  const SnapshotIndex& s = r.index();
  const Input in = r.input();
  ASSERT_EQ(s.size(), in.size());
  for (std::size_t i = 0; i < s.size(); ++i) ASSERT_TRUE(s.cell(i) == *in[i]);
  for (const std::string& needle : needles(rng, r)) {
    SCOPED_TRACE("needle '" + needle + "'");
    EXPECT_SAME(snapshot::find_cells_by_regex(s, needle), find_cells_by_regex(in, needle));
    EXPECT_SAME(snapshot::find_cell_by_regex(s, needle), find_cell_by_regex(in, needle));
    EXPECT_SAME(snapshot::find_cells_by_str(s, needle), find_cells_by_str(in, needle));
    EXPECT_SAME(snapshot::find_cells_by_str(s, " " + needle + "\t"), find_cells_by_str(in, " " + needle + "\t"));
    EXPECT_SAME(snapshot::find_cells_for_rows_by_regex(s, needle, 2), find_cells_for_rows_by_regex(in, needle, 2));
    const uint32_t row_stop = static_cast<uint32_t>(rng() % (s.size() / 4 + 2));
    EXPECT_SAME(snapshot::find_cells_for_cols_by_regex(s, needle, row_stop),
              find_cells_for_cols_by_regex(in, needle, row_stop));
    const std::string other = needle.empty() ? "a" : needle.substr(needle.size() / 2);
    EXPECT_SAME(snapshot::find_cells_multi_regex(s, needle, other), find_cells_multi_regex(in, needle, other));
    EXPECT_SAME(snapshot::find_cells_between_regex(s, needle, other), find_cells_between_regex(in, needle, other));
    EXPECT_SAME(snapshot::find_cells_between_regex(s, other, needle), find_cells_between_regex(in, other, needle));
  }
  const uint32_t a = static_cast<uint32_t>(rng() % (s.size() / 4 + 2)), b = a + static_cast<uint32_t>(rng() % 5);
  EXPECT_SAME(snapshot::find_cells_range_rows(s, a, b), find_cells_range_rows(in, a, b));
  EXPECT_SAME(snapshot::find_cells_range_rows(s, b + 1, a), find_cells_range_rows(in, b + 1, a));
  EXPECT_SAME(snapshot::find_cells_range_rows(s, 0, UINT32_MAX), find_cells_range_rows(in, 0, UINT32_MAX));
  EXPECT_SAME(snapshot::find_cells_range_cols(s, 1, 3), find_cells_range_cols(in, 1, 3));
  const std::vector<uint32_t> rows = {b, a, a, b + 100};
  const std::vector<uint16_t> cols = {3, 0, 3, 5};
  EXPECT_SAME(snapshot::find_values_by_col_rows(s, 2, rows), find_values_by_col_rows(in, 2, rows));
  EXPECT_SAME(snapshot::find_values_by_row_cols(s, a, cols), find_values_by_row_cols(in, a, cols));
  for (RangeBounds bounds : {RangeBounds{}, RangeBounds{a, b, 1, 4}, RangeBounds{b, a, {}, {}},
                             RangeBounds{0, {}, 0, 0}}) {
    EXPECT_SAME(snapshot::get_cells_by_range(s, bounds), get_cells_by_range(r.reference, bounds));
  }
  for (const char* letter : {"A1", "c3", "$B$7", "E0"})
    EXPECT_SAME(snapshot::find_cell_by_letter(s, letter), find_cell_by_letter(in, letter));
  // The snapshot's map stays empty; its count and extent come from the index.
  EXPECT_TRUE(r.sheet.cells.empty());
  EXPECT_EQ(cell_count(r.sheet), cell_count(r.reference));
  EXPECT_EQ(max_row(r.sheet), max_row(r.reference));
  EXPECT_EQ(max_column(r.sheet), max_column(r.reference));
}

// A list of cells in any order, with duplicates, from two snapshots.
void check_list(std::mt19937& rng, const RandomSnapshot& r1, const RandomSnapshot& r2) {
  std::vector<const CellHandle*> list;
  for (int k = 0; k < 3000; ++k) {
    const RandomSnapshot& r = k % 3 ? r1 : r2;
    list.push_back((*r.order)[rng() % r.order->size()]);
  }
  const sealed_cells::Cells cells(list);
  const Input in(list);
  for (const std::string& needle : needles(rng, r1)) {
    SCOPED_TRACE("needle '" + needle + "'");
    EXPECT_SAME(sealed_cells::find_cells_by_regex(cells, needle), find_cells_by_regex(in, needle));
    EXPECT_SAME(sealed_cells::find_cell_by_regex(cells, needle), find_cell_by_regex(in, needle));
    EXPECT_SAME(sealed_cells::find_cells_by_str(cells, needle), find_cells_by_str(in, needle));
    EXPECT_SAME(sealed_cells::find_cell_by_trimmed_str(cells, needle), find_cell_by_trimmed_str(in, needle));
    EXPECT_SAME(sealed_cells::find_cells_for_rows_by_regex(cells, needle, 3),
              find_cells_for_rows_by_regex(in, needle, 3));
    EXPECT_SAME(sealed_cells::find_cells_for_cols_by_regex(cells, needle, 50),
              find_cells_for_cols_by_regex(in, needle, 50));
    const std::string other = needle.empty() ? "b" : needle.substr(0, 1);
    EXPECT_SAME(sealed_cells::find_cells_multi_regex(cells, needle, other), find_cells_multi_regex(in, needle, other));
    EXPECT_SAME(sealed_cells::find_cells_between_regex(cells, other, needle),
              find_cells_between_regex(in, other, needle));
  }
  EXPECT_SAME(sealed_cells::find_cells_range_rows(cells, 3, 40), find_cells_range_rows(in, 3, 40));
  EXPECT_SAME(sealed_cells::find_cells_range_cols(cells, 2, 4), find_cells_range_cols(in, 2, 4));
  const Coordinate at = list[list.size() / 2]->read()->coordinate();
  EXPECT_SAME(sealed_cells::find_cell_by_coords(cells, at.row, at.column), find_cell_by_coords(in, at.row, at.column));
  EXPECT_SAME(sealed_cells::find_value_by_coords(cells, at.row, at.column),
            find_value_by_coords(in, at.row, at.column));
  EXPECT_SAME(sealed_cells::find_cell_by_letter(cells, "B3"), find_cell_by_letter(in, "B3"));
  const std::vector<uint32_t> rows = {at.row, 1, 2};
  const std::vector<uint16_t> cols = {at.column, 1};
  EXPECT_SAME(sealed_cells::find_values_by_col_rows(cells, at.column, rows),
              find_values_by_col_rows(in, at.column, rows));
  EXPECT_SAME(sealed_cells::find_values_by_row_cols(cells, at.row, cols), find_values_by_row_cols(in, at.row, cols));
}

TEST(SnapshotSearch, MatchesTheLockedOperationsOnRandomSheets) {
  for_each_kernel([] {
    on_one_worker_and_many([] {
      std::mt19937 rng(11);
      // Sizes around the scan's pieces (4096 cells), and one of several pieces.
      for (std::size_t n : {0u, 1u, 7u, 500u, 5000u, 16000u}) {
        SCOPED_TRACE(n);
        const RandomSnapshot r(rng, n, n % 2 == 0);
        check_sheet(rng, r);
      }
    });
  });
}

TEST(SnapshotSearch, ListsOfSealedCellsMatchTheLockedOperations) {
  for_each_kernel([] {
    on_one_worker_and_many([] {
      std::mt19937 rng(5);
      const RandomSnapshot r1(rng, 4000, true), r2(rng, 300, false);
      check_list(rng, r1, r2);
    });
  });
}

TEST(SnapshotSearch, SealingKeepsEveryTextFormAndTheBufferHoldsAllButCountedOnes) {
  std::mt19937 rng(3);
  const RandomSnapshot r(rng, 2000, false);
  const SnapshotIndex& s = r.index();
  ASSERT_TRUE(s.has_texts());
  std::vector<uint32_t> counted;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const CellValue& value = s.cell(i).unlocked().value();
    ASSERT_TRUE(value.has_stored_text_form());
    EXPECT_EQ(s.text(i), TextForm(value).view());
    EXPECT_EQ(s.text(i), r.text(i));
    if (value.shares_text()) {
      counted.push_back(static_cast<uint32_t>(i));
      EXPECT_EQ(s.offsets[i], s.offsets[i + 1]) << "a counted text copied into the buffer";
    }
  }
  std::vector<uint32_t> listed;
  for (const auto& entry : s.shared) listed.push_back(entry.position);
  EXPECT_EQ(listed, counted);
  EXPECT_EQ(s.distinct_shared, 3u);
}

TEST(SnapshotSearch, KeptTextFormKeepsTheKindAndSurvivesCopies) {
  CellValue number = CellValue::number(2.0), date = CellValue::date_time({2024, 1, 5, 10, 20, 30, 123'000'000});
  number.keep_text_form();
  date.keep_text_form();
  EXPECT_EQ(number.kind(), ValueKind::Number);
  EXPECT_EQ(TextForm(number).view(), "2");
  EXPECT_EQ(date.kind(), ValueKind::DateTime);
  const CellValue copy = date;
  CellValue moved = std::move(date);
  EXPECT_EQ(TextForm(copy).view(), "2024-01-05 10:20:30.123");
  EXPECT_EQ(TextForm(moved).view(), "2024-01-05 10:20:30.123");
  EXPECT_TRUE(copy.text_form_kept());
}

TEST(SnapshotSearch, ACellOfAnUnsealedSheetIsRefused) {
  const CellHandle cell = CellHandle::make(Coordinate{1, 1}, CellValue::number(1.5), "n", std::nullopt);
  const CellHandle* list[] = {&cell};
  EXPECT_THROW(sealed_cells::find_cells_by_regex(list, "1"), std::logic_error);
}

TEST(SnapshotSearch, LongPatternsFailAsTheLockedSearchesDo) {
  const RandomSnapshot r = [] {
    std::mt19937 rng(1);
    return RandomSnapshot(rng, 10, true);
  }();
  const std::string huge(200'000, '(');
  EXPECT_THROW(snapshot::find_cells_by_regex(r.index(), huge), PatternError);
  EXPECT_THROW(snapshot::find_cells_multi_regex(r.index(), "a", huge), PatternError);
}

}  // namespace
}  // namespace pelorix::search
