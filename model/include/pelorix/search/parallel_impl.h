// Template definitions for parallel.h. Work is cut into fixed pieces that depend only
// on n, never on the number of workers, so results are the same on any pool.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <optional>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

namespace pelorix::search {

namespace detail {
// Small enough that a first match near the start stops the rest quickly, large
// enough that scheduling costs little next to a cell's test.
inline constexpr std::size_t kPiece = 512;
}  // namespace detail

template <class T, class Produce>
std::vector<T> parallel_collect(std::size_t n, Produce&& produce) {
  std::vector<T> out;
  auto run = [&](std::size_t begin, std::size_t end, std::vector<T>& into) {
    for (std::size_t i = begin; i < end; ++i)
      if (std::optional<T> v = produce(i)) into.push_back(std::move(*v));
  };
  const std::size_t pieces = (n + detail::kPiece - 1) / detail::kPiece;
  if (pieces <= 1) {
    run(0, n, out);
    return out;
  }
  // One result list per piece, joined left to right afterwards.
  std::vector<std::vector<T>> found(pieces);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t p = r.begin(); p != r.end(); ++p)
      run(p * detail::kPiece, std::min(n, (p + 1) * detail::kPiece), found[p]);
  });
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  out.reserve(total);
  for (auto& f : found) std::move(f.begin(), f.end(), std::back_inserter(out));
  return out;
}

template <class Keep>
std::vector<std::size_t> parallel_filter(std::size_t n, Keep&& keep) {
  return parallel_collect<std::size_t>(n, [&](std::size_t i) -> std::optional<std::size_t> {
    if (keep(i)) return i;
    return std::nullopt;
  });
}

template <class Match>
std::optional<std::size_t> parallel_find_first(std::size_t n, Match&& match) {
  if (n == 0) return std::nullopt;
  // The lowest matching position found so far; n while none.
  std::atomic<std::size_t> best{n};
  auto offer = [&](std::size_t i) {
    std::size_t cur = best.load(std::memory_order_relaxed);
    while (i < cur && !best.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {
    }
  };
  auto scan = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (i >= best.load(std::memory_order_relaxed)) return;  // a match to the left wins
      if (match(i)) {
        offer(i);
        return;
      }
    }
  };
  if (n <= detail::kPiece) {
    scan(0, n);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, detail::kPiece),
                      [&](const tbb::blocked_range<std::size_t>& r) { scan(r.begin(), r.end()); });
  }
  const std::size_t found = best.load(std::memory_order_relaxed);
  if (found == n) return std::nullopt;
  return found;
}

// Runs on the pool; see parallel.h.
template <class It, class Less>
void parallel_sort(It first, It last, Less less) {
  tbb::parallel_sort(first, last, less);
}

}  // namespace pelorix::search
