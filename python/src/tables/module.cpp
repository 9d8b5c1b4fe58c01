/*
 * Builds the native "pelorix._tables" module and provides its TableError class. make_module fills
 * the module in a fixed chain that stops at the first failure, and hands each registration hook
 * the module's name object.
 */
#include "tables/module.h"

#include "binding/module.h"
#include "binding/ref.h"

namespace pelorix::py::tables {

PyObject* error_type() {
  static PyObject* type = nullptr;
  return value_error_class(
      type, "pelorix.tables.TableError",
      "Table options that do not fit the sheet, or a cell that does not fit its column's type.");
}

PyObject* make_module() {
  Ref module(PyModule_New("pelorix._tables"));
  Ref name(module ? PyModule_GetNameObject(module.get()) : nullptr);
  const bool ok = name && add_to_module(module.get(), "TableError", Py_XNewRef(error_type())) &&
                  add_to_module(module.get(), "Table", Py_XNewRef(reinterpret_cast<PyObject*>(TableClass::type()))) &&
                  add_table_functions(module.get(), name.get(), add_to_module) &&
                  add_read_table(module.get(), name.get(), add_to_module);
  // The Ref drops its own reference on return, so success hands out a new reference and failure
  // releases the half-built module.
  return ok ? Py_NewRef(module.get()) : nullptr;
}

}  // namespace pelorix::py::tables
