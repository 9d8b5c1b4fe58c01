/*
 * Checks the parallel forms against plain sequential answers, over sizes chosen around the
 * 512-position piece: empty, one, just below, at and just above one piece, and across the first
 * growing windows of the find-first search.
 */
#include "pelorix/base/parallel.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pelorix {
namespace {

class ParallelSizes : public testing::TestWithParam<std::size_t> {};

TEST_P(ParallelSizes, FilterKeepsAscendingOrder) {
  const std::size_t n = GetParam();
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < n; ++i)
    if (i % 7 == 3 || i + 1 == n) expected.push_back(i);
  EXPECT_EQ(parallel_filter(n, [&](std::size_t i) { return i % 7 == 3 || i + 1 == n; }), expected);
}

TEST_P(ParallelSizes, FindFirstGivesTheLowestPosition) {
  const std::size_t n = GetParam();
  if (n == 0) {
    // With n zero no window runs, so even a test that matches everything gives nullopt.
    EXPECT_EQ(parallel_find_first(n, [](std::size_t) { return true; }), std::nullopt);
    return;
  }
  EXPECT_EQ(parallel_find_first(n, [&](std::size_t i) { return i == 0 || i + 1 == n; }), 0u);
  EXPECT_EQ(parallel_find_first(n, [&](std::size_t i) { return i + 1 == n; }), n - 1);
  EXPECT_EQ(parallel_find_first(n, [&](std::size_t i) { return i >= n / 2; }), n / 2);
  EXPECT_EQ(parallel_find_first(n, [](std::size_t) { return false; }), std::nullopt);
}

TEST_P(ParallelSizes, SortMatchesASequentialSort) {
  const std::size_t n = GetParam() * 3;  // past a few sorted runs
  std::vector<uint64_t> values(n);
  // A large odd multiplier modulo 100003 leaves the values out of order, the same on every run.
  for (std::size_t i = 0; i < n; ++i) values[i] = (i * 2654435761u) % 100003;
  auto expected = values;
  std::sort(expected.begin(), expected.end());
  parallel_sort(values.begin(), values.end(), std::less<>());
  EXPECT_EQ(values, expected);
}

// 4608 is the end of the second find-first window (512 plus 4096), so 4609 reaches into a third;
// tripled for the sort test, 20000 spans eight runs of 8192.
INSTANTIATE_TEST_SUITE_P(Table, ParallelSizes, testing::Values(0, 1, 511, 512, 513, 1025, 4608, 4609, 20000));

TEST(ParallelFindFirst, TheLeftMatchWinsWhenTheRightOneIsFoundFirst) {
  // Both matches lie in one window searched in parallel (positions 512 to 4607).
  const std::size_t left = 600, right = 4600;
  std::atomic<bool> right_seen{false};
  const auto found = parallel_find_first(50000, [&](std::size_t i) {
    if (i == right) {
      right_seen = true;
      return true;
    }
    if (i == left) {
      // Hold the left match back until the right one has matched (bounded wait:
      // with one worker the right position is never tested).
      for (int k = 0; k < 200 && !right_seen; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    }
    return false;
  });
  // Even when 4600 is offered first, offer keeps the lower position, so 600 is what the search
  // returns.
  EXPECT_EQ(found, left);
}

}  // namespace
}  // namespace pelorix
