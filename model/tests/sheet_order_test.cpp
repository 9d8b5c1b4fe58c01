// The order a sheet keeps, against a plain sort of its cells, through random
// interleavings of additions (ascending, descending, anywhere), value changes,
// deletions, copies that share records, and searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pelorix/search/operations.h"
#include "pelorix/sheet.h"

namespace pelorix::search {
namespace {

// The sheet's cells sorted from scratch: by record coordinate, then by map key.
std::vector<const CellRecord*> reference_order(const SheetRecord& sheet) {
  struct Item {
    Coordinate at, key;
    const CellRecord* record;
  };
  std::vector<Item> items;
  for (const auto& [key, cell] : sheet.cells) items.push_back({cell.read()->coordinate(), key, &cell.unlocked()});
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.at != b.at ? a.at < b.at : a.key < b.key;
  });
  std::vector<const CellRecord*> out;
  for (const Item& i : items) out.push_back(i.record);
  return out;
}

std::vector<const CellRecord*> records(std::span<const CellHandle* const> cells) {
  std::vector<const CellRecord*> out;
  for (const CellHandle* c : cells) out.push_back(&c->unlocked());
  return out;
}

std::vector<const CellRecord*> records(const CellList& cells) {
  std::vector<const CellRecord*> out;
  for (const CellHandle& c : cells) out.push_back(&c.unlocked());
  return out;
}

enum class Adds { Ascending, Descending, Anywhere };

class Interleaving {
 public:
  explicit Interleaving(unsigned seed) : random_(seed) { sheets_.push_back(std::make_unique<SheetRecord>("S", "visible")); }

  void step() {
    const int op = pick(100);
    SheetRecord& sheet = *sheets_[pick(static_cast<int>(sheets_.size()))];
    if (op < 55) add(sheet);
    else if (op < 70) change_value(sheet);
    else if (op < 85) check(sheet);
    else if (op < 91) hold(sheet);
    else if (op < 96) remove(sheet);
    else if (sheets_.size() < 4) sheets_.push_back(std::make_unique<SheetRecord>(sheet));  // shares the records
    if (pick(40) == 0) adds_ = static_cast<Adds>(pick(3));
  }

  void check_all() {
    for (const auto& sheet : sheets_) check(*sheet);
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string text() {
    static const char* const kTexts[] = {"Total", "sub total", "item", "", "42", "1.5", "true", "Total 2024"};
    return kTexts[pick(8)];
  }

  void add(SheetRecord& sheet) {
    const int burst = 1 + pick(pick(4) == 0 ? 30 : 3);
    for (int k = 0; k < burst; ++k) {
      Coordinate at;
      switch (adds_) {
        case Adds::Ascending: at = {next_high_ / 6, static_cast<uint16_t>(next_high_ % 6)}; next_high_ += 1 + pick(3); break;
        case Adds::Descending: at = {next_low_ / 6, static_cast<uint16_t>(next_low_ % 6)}; next_low_ -= 1 + pick(3); break;
        case Adds::Anywhere: at = {near_the_end_or_anywhere(), static_cast<uint16_t>(pick(8))}; break;
      }
      cell(sheet, at, text());  // an existing cell only takes the new value
    }
  }

  // Rows already used: half of the time among the last few rows, where a new cell
  // may fall just before or just after the last one.
  uint32_t near_the_end_or_anywhere() {
    const uint32_t low = next_low_ / 6, high = next_high_ / 6;
    if (pick(2)) return high + 2 - static_cast<uint32_t>(pick(6));
    return low + static_cast<uint32_t>(pick(static_cast<int>(high - low + 3)));
  }

  void change_value(SheetRecord& sheet) {
    if (sheet.cells.empty()) return;
    auto it = sheet.cells.begin();
    std::advance(it, pick(static_cast<int>(sheet.cells.size())));
    it->second.write()->set_value(CellValue::text(text()));
  }

  void remove(SheetRecord& sheet) {
    if (pick(2)) delete_rows(sheet, near_the_end_or_anywhere(), static_cast<uint32_t>(pick(4)));
    else delete_cols(sheet, static_cast<uint16_t>(pick(7)), static_cast<uint16_t>(pick(2)));
  }

  // Keeps an order past later changes: whatever happens to the sheet, it must stay
  // as it was when taken.
  void hold(const SheetRecord& sheet) {
    held_ = sheet_order(sheet);
    held_records_ = records(*held_);
  }

  void check(const SheetRecord& sheet) {
    if (held_) {
      EXPECT_EQ(records(*held_), held_records_);
      held_.reset();
    }
    const auto expected = reference_order(sheet);
    const auto order = sheet_order(sheet);
    ASSERT_EQ(records(*order), expected);

    std::vector<const CellRecord*> totals;
    for (const CellRecord* r : expected)
      if (TextForm(r->value()).view().find("Total") != std::string_view::npos) totals.push_back(r);
    const auto reads = pick(2) ? CellReads::Locked : CellReads::Unlocked;
    EXPECT_EQ(records(find_cells_by_regex(Input(*order, reads), "Total")), totals);
    const auto first = find_cell_by_regex(Input(*order, reads), "Total");
    EXPECT_EQ(first ? &first->unlocked() : nullptr, totals.empty() ? nullptr : totals.front());
  }

  std::mt19937 random_;
  std::vector<std::unique_ptr<SheetRecord>> sheets_;
  Adds adds_ = Adds::Ascending;
  uint32_t next_high_ = 6 * 5000, next_low_ = 6 * 4999;
  std::shared_ptr<const SheetOrder::Cells> held_;
  std::vector<const CellRecord*> held_records_;
};

class SheetOrderInterleavings : public testing::TestWithParam<unsigned> {};

TEST_P(SheetOrderInterleavings, MatchAPlainSort) {
  Interleaving run(GetParam());
  for (int i = 0; i < 3000 && !HasFatalFailure(); ++i) run.step();
  run.check_all();
}

INSTANTIATE_TEST_SUITE_P(Seeds, SheetOrderInterleavings, testing::Range(1u, 9u));

// Large enough that building and merging run on the pool in pieces.
TEST(SheetOrderMerge, ManyCellsBeforeTheEndMergeInOnePass) {
  SheetRecord sheet("S", "visible");
  for (uint32_t r = 0; r < 20000; ++r) cell(sheet, {2 * r + 1, 1}, "odd");
  sheet_order(sheet);
  for (uint32_t r = 20000; r-- > 0;) cell(sheet, {2 * r, 1}, "even");  // descending, all before the end
  cell(sheet, {40000, 2}, "tail");
  const auto order = sheet_order(sheet);
  EXPECT_EQ(records(*order), reference_order(sheet));
}

}  // namespace
}  // namespace pelorix::search
