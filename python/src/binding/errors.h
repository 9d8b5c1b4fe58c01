// Error conventions of the binding layer: the exact texts that Python sees.
#pragma once

#include <cxxabi.h>

#include <string_view>
#include <type_traits>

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

// Runs `body` (returning PyObject*, int or bool) and translates any C++ exception, so
// that none ever crosses into the interpreter; the result is then nullptr, -1 or false.
// A forced unwind (the interpreter ending this thread during finalisation, inside a
// call back into Python that `body` made) is neither translated, which would return
// into Python without the lock, nor passed on into this noexcept frame: the thread is
// parked (see park_thread_forever). This frame is exempt from the undefined-behaviour
// checks: a forced unwind has no exception object for the handler's reference to bind
// (`body` keeps its checks: it is a function of its own).
template <class F>
__attribute__((no_sanitize("undefined"))) auto guarded(F&& body) noexcept -> decltype(body()) {
  using Result = decltype(body());
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    park_thread_forever();
    __builtin_unreachable();
  } catch (...) {
    raise_from_current_exception();
    if constexpr (std::is_pointer_v<Result>) {
      return nullptr;
    } else if constexpr (std::is_same_v<Result, bool>) {
      return false;
    } else {
      return -1;
    }
  }
}

}  // namespace pelorix::py
