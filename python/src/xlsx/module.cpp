/*
 * Builds the native "pelorix._xlsx" module and its XlsxError class, which raise_error sets as the
 * pending exception. make_module adds the class, then the write and read functions, stopping at
 * the first failure.
 */
#include "xlsx/module.h"

#include "binding/module.h"
#include "binding/ref.h"

namespace pelorix::py::xlsx {

PyObject* error_type() {
  static PyObject* type = nullptr;
  return value_error_class(type, "pelorix.xlsx.XlsxError",
                           "A workbook file, an export document or a target path that cannot be read or written.");
}

std::nullptr_t raise_error(const char* message) {
  if (PyObject* type = error_type()) PyErr_SetString(type, message);
  // Returns nullptr even when the class could not be made, with that error left set.
  return nullptr;
}

PyObject* make_module() {
  Ref module(PyModule_New("pelorix._xlsx"));
  Ref name(module ? PyModule_GetNameObject(module.get()) : nullptr);
  const bool ok = name && add_to_module(module.get(), "XlsxError", Py_XNewRef(error_type())) &&
                  add_write_functions(module.get(), name.get(), add_to_module) &&
                  add_read_functions(module.get(), name.get(), add_to_module);
  return ok ? Py_NewRef(module.get()) : nullptr;
}

}  // namespace pelorix::py::xlsx
