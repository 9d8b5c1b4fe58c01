/*
 * Raises the exact Python exceptions that the binding layer shows. Each raise_ helper returns
 * nullptr, so callers can write `return raise_...(...)`. Several helpers format a string_view with
 * "%.*s" because the view need not be null-terminated. prefix_argument_error rewrites a pending
 * TypeError into a per-argument one, and raise_from_current_exception maps the C++ exception in
 * flight onto MemoryError or the module's own internal error.
 */
#include "binding/errors.h"

#include <exception>
#include <new>
#include <string>

namespace pelorix::py {

PyObject* internal_error_type() {
  // Created on first use under the interpreter lock and kept for the process.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "pelorix.InternalError",
      "Raised when an operation of pelorix breaks one of its internal expectations.",
      PyExc_BaseException, nullptr);
  return type;
}

std::nullptr_t raise_internal_error(std::string_view message) {
  // If either the type or the message text cannot be made, the error from that failure is left as
  // the pending one.
  if (PyObject* type = internal_error_type()) {
    PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
    if (text) {
      PyErr_SetObject(type, text);
      Py_DECREF(text);
    }
  }
  return nullptr;
}

std::nullptr_t raise_wrong_type(PyObject* obj, std::string_view target) {
  // PyType_GetQualName returns a new reference, which is released below.
  PyObject* qualname = PyType_GetQualName(Py_TYPE(obj));
  if (!qualname) return nullptr;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%.*s'", qualname,
               static_cast<int>(target.size()), target.data());
  Py_DECREF(qualname);
  return nullptr;
}

std::nullptr_t raise_out_of_range() {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
  return nullptr;
}

std::nullptr_t raise_no_constructor(std::string_view class_name) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %.*s",
               static_cast<int>(class_name.size()), class_name.data());
  return nullptr;
}

void prefix_argument_error(std::string_view name) {
  // Errors of other kinds, such as OverflowError from the range checks, are left as they are.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  // Taking the exception out clears the indicator, so PyObject_Str can run.
  PyObject* cause = PyErr_GetRaisedException();
  PyObject* message = PyObject_Str(cause);
  if (!message) {
    Py_DECREF(cause);
    return;
  }
  // The "N" format hands the new message string to the call without adding a reference.
  PyObject* error = PyObject_CallFunction(
      PyExc_TypeError, "N",
      PyUnicode_FromFormat("argument '%.*s': %U", static_cast<int>(name.size()), name.data(), message));
  Py_DECREF(message);
  if (!error) {
    Py_DECREF(cause);
    return;
  }
  // The order matters: `cause` is attached first, and only then is the new error raised, because
  // both calls consume their argument.
  PyException_SetCause(error, cause);  // steals `cause`
  PyErr_SetRaisedException(error);     // steals `error`
}

void raise_from_current_exception() noexcept {
  try {
    // Rethrowing the active exception lets the handlers below sort it by type. Outside a catch
    // block there is nothing to rethrow.
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_error(e.what());
  } catch (...) {
    raise_internal_error("unknown C++ exception");
  }
}

}  // namespace pelorix::py
