#include "tables/module.h"

#include "binding/module.h"
#include "binding/ref.h"

namespace pelorix::py::tables {
namespace {

PyObject* g_error_type = nullptr;  // created once, kept for the process

constexpr auto add = add_to_module;

}  // namespace

PyObject* error_type() {
  if (!g_error_type) {
    g_error_type = PyErr_NewExceptionWithDoc(
        "pelorix.tables.TableError",
        "Table options that do not fit the sheet, or a cell that does not fit its column's type.",
        PyExc_ValueError, nullptr);
  }
  return g_error_type;
}

PyObject* make_module() {
  Ref module(PyModule_New("pelorix._tables"));
  if (!module) return nullptr;
  Ref name(PyModule_GetNameObject(module.get()));
  Ref all(name ? PyList_New(0) : nullptr);
  const bool ok = all && PyObject_SetAttrString(module.get(), "__all__", all.get()) == 0 &&
                  add(module.get(), "TableError", Py_XNewRef(error_type())) &&
                  add(module.get(), "Table", Py_XNewRef(reinterpret_cast<PyObject*>(TableClass::type()))) &&
                  add_table_functions(module.get(), name.get(), add) && add_read_table(module.get(), name.get(), add);
  return ok ? Py_NewRef(module.get()) : nullptr;
}

}  // namespace pelorix::py::tables
