// Every search operation gives the same result with one worker and with the pool, and
// the locked reads stay sound beside writers.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelorix/coordinate.h"
#include "pelorix/search/operations.h"

namespace pelorix::search {
namespace {

class Determinism : public testing::Test {
 protected:
  void SetUp() override {
    // 60 rows x 80 columns, inserted in scrambled order; texts repeat with period 97.
    for (uint32_t k = 0; k < 4800; ++k) {
      const uint32_t j = (k * 2711) % 4800;
      const Coordinate at{j / 80 + 1, static_cast<uint16_t>(j % 80 + 1)};
      std::string text = "v" + std::to_string(j % 97);
      if (j == 1234) text = "Start";
      if (j == 3000) text = "End";
      sheet_.cells.insert_or_assign(at, CellHandle::make(at, text));
    }
  }

  // Names of the cells or texts each operation returns, in result order.
  std::vector<std::string> run_all() {
    sheet_.order.invalidate();  // rebuild under the current pool too
    const auto order = sheet_order(sheet_);
    const Input in(*order);
    std::vector<std::string> out;
    auto add = [&](const CellList& cells) {
      out.push_back("|");
      for (const auto& c : cells) out.push_back(a1_text(c.read()->coordinate()));
    };
    auto add_one = [&](const std::optional<CellHandle>& c) { add(c ? CellList{*c} : CellList{}); };
    add(all_cells(sheet_));
    add(find_cells_by_regex(in, "v1"));
    add(find_cells_by_str(in, "v42"));
    add(find_cells_for_rows_by_regex(in, "v3", 40));
    add(find_cells_for_cols_by_regex(in, "v3", 30));
    add(find_cells_multi_regex(in, "v9", "v8"));
    add(find_cells_between_regex(in, "Start", "End"));
    add(find_cells_range_rows(in, 10, 20));
    add(find_cells_range_cols(in, 5, 9));
    add(get_cells_by_range(sheet_, {.start_row = 7, .end_col = 12}));
    add_one(find_cell_by_regex(in, "v96"));
    add_one(find_cell_by_regex(in, "End"));
    add_one(find_cell_by_trimmed_str(in, "v50"));
    add_one(find_cell_by_letter(in, "BZ59"));
    add_one(find_cell_by_coords(in, 60, 80));
    const std::vector<uint32_t> rows{3, 1, 59};
    for (auto& t : find_values_by_col_rows(in, 7, rows)) out.push_back(t);
    const std::vector<uint16_t> cols{80, 2};
    for (auto& t : find_values_by_row_cols(in, 33, cols)) out.push_back(t);
    return out;
  }

  SheetRecord sheet_{"S", "visible"};
};

TEST_F(Determinism, OneWorkerAndThePoolAgree) {
  std::vector<std::string> alone;
  {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    alone = run_all();
  }
  const auto pooled = run_all();
  EXPECT_EQ(alone, pooled);
  EXPECT_GT(alone.size(), 4800u);
}

TEST_F(Determinism, FirstMatchAtTheFirstAndLastPositionsOnly) {
  const auto order = sheet_order(sheet_);
  order->front()->write()->set_value(CellValue::text("needle"));
  order->back()->write()->set_value(CellValue::text("needle"));
  for (int workers : {1, 0}) {
    std::optional<tbb::global_control> limit;
    if (workers) limit.emplace(tbb::global_control::max_allowed_parallelism, workers);
    const auto found = find_cell_by_regex(*order, "needle");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->read()->coordinate(), (Coordinate{1, 1}));
  }
}

// ---- The cached sheet order --------------------------------------------------------

class CachedOrder : public testing::Test {
 protected:
  void put(Coordinate at) {
    sheet_.cells.insert_or_assign(at, CellHandle::make(at, "x"));
    sheet_.order.invalidate();
  }
  std::vector<Coordinate> order_of(const SheetRecord& sheet) {
    std::vector<Coordinate> out;
    const auto order = sheet_order(sheet);  // held: the loop must not outlive it
    for (const CellHandle* c : *order) out.push_back(c->read()->coordinate());
    return out;
  }
  SheetRecord sheet_{"S", "visible"};
};

TEST_F(CachedOrder, IsReusedUntilAChange) {
  put({5, 1});
  put({1, 2});
  const auto first = sheet_order(sheet_);
  EXPECT_EQ(first, sheet_order(sheet_));
  EXPECT_EQ(order_of(sheet_), (std::vector<Coordinate>{{1, 2}, {5, 1}}));
  put({1, 1});
  EXPECT_NE(first, sheet_order(sheet_));
  EXPECT_EQ(order_of(sheet_), (std::vector<Coordinate>{{1, 1}, {1, 2}, {5, 1}}));
}

TEST_F(CachedOrder, FollowsCellsMovedThroughASharingCopy) {
  put({1, 1});
  put({2, 1});
  put({3, 1});
  SheetRecord copy = sheet_;  // shares the cell records (and the order, until a change)
  EXPECT_EQ(order_of(sheet_).size(), 3u);
  ASSERT_EQ(order_of(copy).size(), 3u);
  // The copy moves a shared cell (as deleting rows there would), which the source
  // only learns through the process-wide count.
  copy.cells.at({1, 1}).write()->set_coordinate({9, 1});
  SheetOrder::coordinates_moved();
  EXPECT_EQ(order_of(sheet_), (std::vector<Coordinate>{{2, 1}, {3, 1}, {9, 1}}));
}

TEST_F(CachedOrder, AMissedInvalidationNeverPointsIntoFreedCells) {
  put({1, 1});
  const auto before = sheet_order(sheet_);
  // Growing the map without invalidating moves its slots; the order still holds live
  // handles, and a size change is noticed.
  for (uint32_t r = 2; r < 200; ++r) sheet_.cells.insert_or_assign(Coordinate{r, 1}, CellHandle::make(Coordinate{r, 1}, "y"));
  EXPECT_EQ(before->front()->read()->coordinate(), (Coordinate{1, 1}));
  EXPECT_EQ(sheet_order(sheet_)->size(), 199u);
}

TEST_F(CachedOrder, ConcurrentReadersAgree) {
  for (uint32_t k = 0; k < 3000; ++k) put({(k * 7919) % 3000 + 1, static_cast<uint16_t>(k % 3 + 1)});
  std::vector<std::vector<Coordinate>> seen(4);
  for (int round = 0; round < 3; ++round) {
    sheet_.order.invalidate();
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) readers.emplace_back([&, t] { seen[t] = order_of(sheet_); });
    for (auto& r : readers) r.join();
    for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
    EXPECT_TRUE(std::is_sorted(seen[0].begin(), seen[0].end()));
  }
}

TEST_F(CachedOrder, SearchesRunWhileCellsChangeThroughTheirOwnLocks) {
  // Cells are changed through their own handles (as a Cell object does) while
  // searches read them: each test sees a value whole, before or after a change.
  for (uint32_t r = 1; r <= 2000; ++r) put({r, 1});
  const auto order = sheet_order(sheet_);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; !stop; ++round)
      for (const CellHandle* c : *order)
        c->write()->set_value(CellValue::text(round % 2 ? "a long text that lives on the heap" : "short"));
  });
  for (int k = 0; k < 20; ++k) {
    for (const auto& cell : find_cells_by_regex(*order, "heap")) EXPECT_EQ(cell.read()->coordinate().column, 1);
    EXPECT_LE(find_cells_by_str(*order, "short").size(), 2000u);
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace pelorix::search
