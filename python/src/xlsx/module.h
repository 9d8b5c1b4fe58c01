// The native side of `pelorix.xlsx`: a module registered in sys.modules as
// "pelorix._xlsx" (not an attribute of _pelorix, whose surface stays as documented),
// wrapped by python/pelorix/xlsx.py.
#pragma once

#include "binding/module.h"
#include "binding/python.h"

namespace pelorix::py::xlsx {

// A new module object holding `XlsxError` and the functions; nullptr with an error set.
PyObject* make_module();

// The module's exception class, "pelorix.xlsx.XlsxError", a subclass of ValueError.
// Borrowed; nullptr with an error set if it could not be created.
PyObject* error_type();
// Raises XlsxError with `message`; returns nullptr for `return raise_...` use.
std::nullptr_t raise_error(const char* message);
// Runs `body` (returning PyObject*), turning a pelorix::xlsx::Error into XlsxError and
// any other C++ exception as every entry point does.
template <class F>
PyObject* guarded_xlsx(F&& body) noexcept;

// Registration hooks, one per file; each returns false with an error set.
bool add_write_functions(PyObject* module, PyObject* module_name, AddFunction add);
bool add_read_functions(PyObject* module, PyObject* module_name, AddFunction add);

}  // namespace pelorix::py::xlsx

#include "xlsx/module_impl.h"
