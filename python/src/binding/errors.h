// Error conventions of the binding layer: the exact texts that Python sees.
#pragma once

#include <cxxabi.h>

#include <string_view>

#include "binding/python.h"
#include "binding/thread_end.h"

namespace pelorix::py {

// The exception raised when an operation breaks an internal expectation. It derives
// from BaseException, so `except Exception` does not swallow it. Created once.
PyObject* internal_error_type();
// Raises the internal error with `message`; returns nullptr for `return raise_...` use.
std::nullptr_t raise_internal_error(std::string_view message);

// TypeError "'<qualname of obj's type>' object cannot be converted to '<target>'".
std::nullptr_t raise_wrong_type(PyObject* obj, std::string_view target);
// OverflowError "out of range integral type conversion attempted".
std::nullptr_t raise_out_of_range();
// TypeError "No constructor defined for <name>".
std::nullptr_t raise_no_constructor(std::string_view class_name);

// If the pending error is a TypeError, replaces it by TypeError
// "argument '<name>': <message>" whose __cause__ is the original. Other errors stay.
void prefix_argument_error(std::string_view name);

// Turns the C++ exception being handled into a Python error (std::bad_alloc becomes
// MemoryError, anything else the internal error). Call only inside a catch block.
void raise_from_current_exception() noexcept;

// Runs `body` (returning PyObject* or int) and translates any C++ exception, so that
// none ever crosses into the interpreter. A forced unwind (the interpreter ending this
// thread during finalisation, from a call back into Python made by `body`) is neither
// translated, which would return into Python, nor passed on into this noexcept frame:
// the thread is parked (see park_thread_forever). Taking the lock back after engine
// work never gets here: GilRelease parks in its own frame.
template <class F>
auto guarded(F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    park_thread_forever();
  } catch (...) {
    raise_from_current_exception();
    if constexpr (std::is_pointer_v<decltype(body())>) {
      return nullptr;
    } else {
      return -1;
    }
  }
}

}  // namespace pelorix::py
