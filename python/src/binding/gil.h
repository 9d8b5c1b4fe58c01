// Releasing the interpreter lock around core work that touches no Python object.
#pragma once

#include "binding/python.h"

namespace pelorix::py {

class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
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
