#include "xlsx/module.h"

#include "binding/module.h"

namespace pelorix::py::xlsx {
namespace {

PyObject* g_error_type = nullptr;  // created once, kept for the process

constexpr auto add = add_to_module;

}  // namespace

PyObject* error_type() {
  if (!g_error_type) {
    g_error_type = PyErr_NewExceptionWithDoc(
        "pelorix.xlsx.XlsxError",
        "A workbook file, an export document or a target path that cannot be read or written.",
        PyExc_ValueError, nullptr);
  }
  return g_error_type;
}

std::nullptr_t raise_error(const char* message) {
  if (PyObject* type = error_type()) PyErr_SetString(type, message);
  return nullptr;
}

PyObject* make_module() {
  PyObject* module = PyModule_New("pelorix._xlsx");
  if (!module) return nullptr;
  PyObject* name = PyModule_GetNameObject(module);
  PyObject* all = name ? PyList_New(0) : nullptr;
  bool ok = all && PyObject_SetAttrString(module, "__all__", all) == 0 &&
            add(module, "XlsxError", Py_XNewRef(error_type())) &&
            add_write_functions(module, name, add) && add_read_functions(module, name, add);
  Py_XDECREF(all);
  Py_XDECREF(name);
  if (!ok) Py_CLEAR(module);
  return module;
}

}  // namespace pelorix::py::xlsx
