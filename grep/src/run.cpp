#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "file_search.h"
#include "pelorix/grep/grep.h"
#include "pelorix/search/parallel.h"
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
  std::exception_ptr failure;  // of the work itself (the walk running out of memory)

  // The work, on a thread of its own: the walk, then the files on the pool, each
  // taken in order by the next free worker, never more than `window` past the reader.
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
      std::atomic<std::size_t> next{0};
      const std::size_t ahead = window();
      const std::size_t workers = std::min<std::size_t>(items.size(), std::max(1u, std::thread::hardware_concurrency()));
      search::parallel_for_each_task(workers, [&](std::size_t) {
        for (;;) {
          const std::size_t i = next.fetch_add(1);
          if (i >= items.size()) return;
          {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return stopping.load() || i < handed_back + ahead; });
          }
          if (stopping.load()) return;
          FileOutcome outcome = search_file(items[i], options, matcher);
          {
            std::lock_guard guard(lock);
            done[i] = std::move(outcome);
          }
          changed.notify_all();
        }
      });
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
