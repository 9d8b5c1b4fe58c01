// What a thread does when the interpreter ends it while C++ frames are on its stack.
#pragma once

#include "binding/python.h"

namespace pelorix::py {

// While the interpreter is finalising, a thread that takes its lock back is ended by
// the interpreter (3.13 calls pthread_exit, whose forced unwinding would meet noexcept
// frames and std::terminate, and would run destructors that touch Python objects
// without the lock). Such a thread is parked for good instead; the process exit ends
// it, as newer interpreters do with these threads themselves.
[[noreturn]] void park_thread_forever() noexcept;

// PyEval_RestoreThread that never unwinds: if the interpreter ends this thread, it is
// parked right here, in the frame that asked for the lock.
void restore_thread(PyThreadState* state) noexcept;

}  // namespace pelorix::py
