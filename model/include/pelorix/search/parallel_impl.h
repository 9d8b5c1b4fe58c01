// Template definitions for parallel.h. Work is cut into fixed pieces that depend only
// on n, never on the number of workers, so results are the same on any pool.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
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

template <class Keep>
std::vector<std::size_t> parallel_filter(std::size_t n, Keep&& keep) {
  std::vector<std::size_t> out;
  if (n == 0) return out;
  const std::size_t pieces = (n + detail::kPiece - 1) / detail::kPiece;
  if (pieces == 1) {
    for (std::size_t i = 0; i < n; ++i)
      if (keep(i)) out.push_back(i);
    return out;
  }
  // One result list per piece, joined left to right afterwards.
  std::vector<std::vector<std::size_t>> found(pieces);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t p = r.begin(); p != r.end(); ++p) {
      const std::size_t end = std::min(n, (p + 1) * detail::kPiece);
      for (std::size_t i = p * detail::kPiece; i < end; ++i)
        if (keep(i)) found[p].push_back(i);
    }
  });
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  out.reserve(total);
  for (const auto& f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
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
