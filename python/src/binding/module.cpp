/*
 * Helpers for filling module objects. They add values while keeping __all__ in step, create
 * ValueError subclasses lazily in a caller-owned slot, and publish a sub-module through
 * sys.modules.
 */
#include "binding/module.h"

namespace pelorix::py {

bool add_to_module(PyObject* module, const char* name, PyObject* value) {
  if (!value) return false;
  PyObject* all = nullptr;
  // The result is negative on error, and 0 with `all` null when the attribute does not exist.
  if (PyObject_GetOptionalAttrString(module, "__all__", &all) < 0) {
    Py_DECREF(value);
    return false;
  }
  if (!all) {
    all = PyList_New(0);
    if (!all || PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      Py_DECREF(value);
      return false;
    }
  }
  PyObject* text = PyUnicode_FromString(name);
  // The name is appended to __all__ first; the attribute is set only if that succeeds.
  bool ok = text && PyList_Append(all, text) == 0 && PyObject_SetAttrString(module, name, value) == 0;
  Py_XDECREF(text);
  Py_DECREF(all);
  Py_DECREF(value);
  return ok;
}

PyObject* value_error_class(PyObject*& slot, const char* qualified_name, const char* doc) {
  // The slot is filled only on success, so a failed creation is tried again on the next call.
  if (!slot) slot = PyErr_NewExceptionWithDoc(qualified_name, doc, PyExc_ValueError, nullptr);
  return slot;
}

bool register_in_sys_modules(const char* name, PyObject* module) {
  // A null result may come without a pending error, hence the check below.
  PyObject* modules = PySys_GetObject("modules");  // borrowed
  if (!modules) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "sys.modules is missing");
    return false;
  }
  return PyMapping_SetItemString(modules, name, module) == 0;
}

}  // namespace pelorix::py
