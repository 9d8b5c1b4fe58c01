// What a thread does when the interpreter ends it while C++ frames are on its stack.
#pragma once

#include "binding/python.h"

namespace pelorix::py {

// While the interpreter is finalising, a thread that takes its lock back (after
// detached work, or inside Python code that a call into the interpreter runs) is
// ended by the interpreter: 3.13 calls pthread_exit, whose forced unwinding would
// meet noexcept frames (std::terminate) and run destructors that touch Python objects
// without the lock. Such a thread is parked for good instead; the process exit ends
// it, as newer interpreters do with these threads themselves. Never returns; not
// declared [[noreturn]] on purpose: AddressSanitizer would then clean the stack before
// the call, and its cleaning trips over the frames the forced unwind left behind.
void park_thread_forever() noexcept;

// Runs `call`, made of C API calls only (which never throw a C++ exception), so that
// anything leaving it is the interpreter ending this thread: the thread is parked
// right there, before any frame of ours unwinds. Never leaves the handler: ending it
// would make the C library abort ("exception not rethrown").
template <class F>
auto park_if_ended(F&& call) noexcept -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    park_thread_forever();
    __builtin_unreachable();
  }
}

// PyEval_RestoreThread that never unwinds.
inline void restore_thread(PyThreadState* state) noexcept {
  park_if_ended([&] { PyEval_RestoreThread(state); });
}

}  // namespace pelorix::py
