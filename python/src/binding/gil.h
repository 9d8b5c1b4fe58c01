// Releasing the interpreter lock around core work that touches no Python object.
#pragma once

#include "binding/python.h"
#include "binding/thread_end.h"

namespace pelorix::py {

// Taking the lock back never unwinds: during finalisation the thread is parked
// instead (see restore_thread).
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() { restore_thread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Runs `work` with the interpreter lock released. `work` must not touch Python objects
// and must not throw past this point uncaught by the caller's guard.
template <class F>
auto without_gil(F&& work) -> decltype(work()) {
  GilRelease release;
  return work();
}

}  // namespace pelorix::py
