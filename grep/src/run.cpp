#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "file_search.h"
#include "pelorix/grep/grep.h"
#include "walk.h"

namespace pelorix::grep {
namespace {

// Files that may be done before the reader of the outcomes takes them: enough to
// keep every worker busy, few enough that a slow reader holds little memory.
std::size_t window() { return 4 * std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

struct Run::State {
  State(Options o, std::vector<Source> s) : options(std::move(o)), matcher(options), sources(std::move(s)) {}

  const Options options;
  const Matcher matcher;
  const std::vector<Source> sources;

  std::mutex lock;
  std::condition_variable changed;
  std::vector<Item> items;                       // set once the paths are walked
  std::vector<std::optional<FileOutcome>> done;  // by position, moved out when handed back
  bool walked = false;
  bool finished = false;  // the work has ended (every file done, or stopped)
  std::size_t handed_back = 0;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> next{0};  // the next file to take
  std::exception_ptr failure;  // of the work itself (the walk running out of memory)

  // The work, on a thread of its own: the walk, then the files, each taken in path
  // order by the next free file thread, never more than `window` past the reader. The
  // file threads are threads of their own, not pool tasks: they wait for the reader,
  // and a pool task that waited could be stolen by a worker that is itself inside a
  // file the reader waits for. Within a file, the sheets are read on the pool.
  void work() {
    try {
      std::vector<Item> found = expand(sources);
      {
        std::lock_guard guard(lock);
        items = std::move(found);
        done.resize(items.size());
        walked = true;
      }
      changed.notify_all();
      std::vector<std::thread> threads;
      const std::size_t count = std::min<std::size_t>(items.size(), std::max(1u, std::thread::hardware_concurrency()));
      try {
        for (std::size_t t = 0; t < count; ++t) threads.emplace_back([this] { search_files(); });
      } catch (...) {  // no thread to be had: those started finish the files
        for (std::thread& thread : threads) thread.join();
        throw;
      }
      for (std::thread& thread : threads) thread.join();
    } catch (...) {
      std::lock_guard guard(lock);
      failure = std::current_exception();
    }
    {
      std::lock_guard guard(lock);
      finished = true;
    }
    changed.notify_all();
  }

  void search_files() {
    const std::size_t ahead = window();
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= items.size()) return;
      {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return stopping.load() || i < handed_back + ahead; });
      }
      if (stopping.load()) return;
      FileOutcome outcome = search_file(items[i], options, matcher);  // never throws
      {
        std::lock_guard guard(lock);
        done[i] = std::move(outcome);
      }
      changed.notify_all();
    }
  }
};

Run::Run(Options options, std::vector<Source> sources)
    : state_(std::make_shared<State>(std::move(options), std::move(sources))) {
  std::thread([state = state_] { state->work(); }).detach();
}

Run::~Run() {
  State& s = *state_;
  std::unique_lock guard(s.lock);
  s.stopping = true;
  s.changed.notify_all();
  s.changed.wait(guard, [&] { return s.finished; });
}

std::vector<FileOutcome> Run::next() {
  State& s = *state_;
  std::unique_lock guard(s.lock);
  s.changed.wait(guard, [&] {
    return s.failure || (s.walked && (s.handed_back == s.items.size() || s.done[s.handed_back])) || s.finished;
  });
  if (s.failure) std::rethrow_exception(std::exchange(s.failure, nullptr));
  std::vector<FileOutcome> out;
  while (s.walked && s.handed_back < s.items.size() && s.done[s.handed_back]) {
    out.push_back(std::move(*s.done[s.handed_back]));
    s.done[s.handed_back].reset();
    ++s.handed_back;
  }
  guard.unlock();
  s.changed.notify_all();
  return out;
}

std::size_t Run::files_done() const {
  std::lock_guard guard(state_->lock);
  return state_->handed_back;
}

std::size_t Run::files_found() const {
  std::lock_guard guard(state_->lock);
  return state_->items.size();
}

}  // namespace pelorix::grep
