// Template definitions for parallel.h. Work is cut into fixed pieces that depend only
// on n, never on the number of workers, so results are the same on any pool.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

// ThreadSanitizer cannot see the hand-overs inside the pool's uninstrumented library,
// so sanitizer builds run the same pieces on plain threads, whose start and join it
// understands; the pieces and their order are the same, so are the results.
#if defined(__SANITIZE_THREAD__)
#define PELORIX_PLAIN_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELORIX_PLAIN_THREADS 1
#endif
#endif
#include <condition_variable>
#include <functional>
#include <mutex>
#ifdef PELORIX_PLAIN_THREADS
#include <exception>
#include <thread>
#endif

namespace pelorix {

namespace detail {

// Small enough that a first match near the start stops the rest quickly, large
// enough that scheduling costs little next to a cell's test.
inline constexpr std::size_t kPiece = 512;
// Runs sorted on one thread before they are merged.
inline constexpr std::size_t kSortRun = 8192;

#ifndef PELORIX_PLAIN_THREADS
// The one arena every calling thread joins. Without it each thread that searches
// gets an arena of its own: two threads searching at once then bring a third thread
// onto two cores, and a thread's first search pays for setting its arena up.
// Never destroyed: daemon threads may still be searching in it while `exit` runs
// the destructors of statics.
inline tbb::task_arena& shared_arena() {
  static tbb::task_arena& arena = *new tbb::task_arena;  // the pool's default concurrency
  return arena;
}
#endif

}  // namespace detail

template <class Body>
void parallel_pieces(std::size_t n, std::size_t grain, Body&& body) {
#ifndef PELORIX_PLAIN_THREADS
  detail::shared_arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  });
#else
  const std::size_t pieces = (n + grain - 1) / grain;
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&] {
    try {
      for (std::size_t p; (p = next.fetch_add(1)) < pieces;) body(p * grain, std::min(n, (p + 1) * grain));
    } catch (...) {
      std::lock_guard lock(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (int t = 0; t < 3; ++t) helpers.emplace_back(work);
  work();
  for (auto& h : helpers) h.join();
  if (failure) std::rethrow_exception(failure);
#endif
}

template <class Fn>
void parallel_for(std::size_t n, Fn&& fn) {
  if (n <= detail::kPiece) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  parallel_pieces(n, detail::kPiece, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) fn(i);
  });
}

template <class Fn>
void parallel_for_each_task(std::size_t n, Fn&& fn) {
  if (n <= 1) {
    if (n == 1) fn(std::size_t{0});
    return;
  }
#ifndef PELORIX_PLAIN_THREADS
  // Every position a task of its own: a thread that is done takes the next one
  // rather than waiting for a neighbour that was handed two.
  detail::shared_arena().execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i < r.end(); ++i) fn(i);
        },
        tbb::simple_partitioner());
  });
#else
  parallel_pieces(n, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) fn(i);
  });
#endif
}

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
  parallel_pieces(pieces, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t p = first; p != last; ++p)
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
  // Windows growing eightfold from the start: a match near the start costs about as
  // much as its position, not as the whole input (the pool is not even woken for the
  // first piece). Each window is searched only when every window before it failed.
  for (std::size_t begin = 0, width = detail::kPiece; begin < n; begin += width, width *= 8) {
    const std::size_t end = std::min(n, begin + width);
    if (end - begin <= detail::kPiece) {
      scan(begin, end);
    } else {
      parallel_pieces(end - begin, detail::kPiece,
                       [&](std::size_t b, std::size_t e) { scan(begin + b, begin + e); });
    }
    if (const std::size_t found = best.load(std::memory_order_relaxed); found < n) return found;
  }
  return std::nullopt;
}

// Runs of kSortRun sorted in parallel, then merged pairwise, round by round.
template <class It, class Less>
void parallel_sort(It first, It last, Less less) {
  using T = typename std::iterator_traits<It>::value_type;
  const std::size_t n = static_cast<std::size_t>(last - first);
  if (n <= detail::kSortRun) {
    std::sort(first, last, less);
    return;
  }
  const std::size_t runs = (n + detail::kSortRun - 1) / detail::kSortRun;
  parallel_pieces(runs, 1, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r != r1; ++r)
      std::sort(first + r * detail::kSortRun, first + std::min(n, (r + 1) * detail::kSortRun), less);
  });
  std::vector<T> from(std::make_move_iterator(first), std::make_move_iterator(last));
  std::vector<T> to(n);
  for (std::size_t width = detail::kSortRun; width < n; width *= 2) {
    const std::size_t pairs = (n + 2 * width - 1) / (2 * width);
    parallel_pieces(pairs, 1, [&](std::size_t p0, std::size_t p1) {
      for (std::size_t p = p0; p != p1; ++p) {
        const std::size_t lo = p * 2 * width, mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
        std::merge(std::make_move_iterator(from.begin() + lo), std::make_move_iterator(from.begin() + mid),
                   std::make_move_iterator(from.begin() + mid), std::make_move_iterator(from.begin() + hi),
                   to.begin() + lo, less);
      }
    });
    from.swap(to);
  }
  std::move(from.begin(), from.end(), first);
}

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { wait(); }

  void run(std::function<void()> task) {
#ifndef PELORIX_PLAIN_THREADS
    {
      std::lock_guard lock(lock_);
      ++running_;
    }
    detail::shared_arena().enqueue([this, task = std::move(task)] {
      task();
      std::lock_guard lock(lock_);  // the last access to this group: wait() returns after it
      if (--running_ == 0) ended_.notify_all();
    });
#else
    std::lock_guard lock(lock_);
    threads_.emplace_back(std::move(task));
#endif
  }

  void wait() {
#ifndef PELORIX_PLAIN_THREADS
    std::unique_lock lock(lock_);
    ended_.wait(lock, [&] { return running_ == 0; });
#else
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(lock_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
#endif
  }

 private:
  std::mutex lock_;
#ifndef PELORIX_PLAIN_THREADS
  std::condition_variable ended_;
  std::size_t running_ = 0;
#else
  std::vector<std::thread> threads_;
#endif
};

}  // namespace pelorix
