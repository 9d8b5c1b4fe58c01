#include "binding/thread_end.h"

#include <cxxabi.h>
#include <unistd.h>

namespace pelorix::py {

void park_thread_forever() noexcept {
  for (;;) pause();
}

void restore_thread(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    // Never leaves the handler: ending it would make the C library abort the process
    // ("exception not rethrown"), rethrowing would unwind C++ frames without the lock.
    park_thread_forever();
  }
}

}  // namespace pelorix::py
