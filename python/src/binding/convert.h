// One converter per argument kind. `extract` raises the plain conversion error;
// `convert` adds the "argument '<name>': " prefix (for TypeErrors) with the cause
// chained. Both return false with a Python error set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/errors.h"
#include "binding/object.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "pelorix/value.h"

namespace pelorix::py {

// Text: only str. The view points into the str object's cached UTF-8 form and stays
// valid while the object lives.
bool extract(PyObject* obj, std::string_view& out);
bool extract(PyObject* obj, std::string& out);

// Integers through the index protocol (int, bool, __index__; not float), then
// checked against the width: OverflowError "out of range integral type conversion attempted".
bool extract(PyObject* obj, int64_t& out);
bool extract(PyObject* obj, int32_t& out);
bool extract(PyObject* obj, uint32_t& out);
bool extract(PyObject* obj, uint16_t& out);

// Floats: whatever the interpreter's float conversion accepts.
bool extract(PyObject* obj, double& out);

// Booleans: only bool (and NumPy's boolean scalar).
bool extract(PyObject* obj, bool& out);

// Naive datetime.datetime (and subclasses); tz-aware ones are refused.
bool extract(PyObject* obj, DateTime& out);

// A list argument documented as "list": only list and its subclasses (borrowed).
struct ListArg {
  PyObject* list = nullptr;
};
bool extract(PyObject* obj, ListArg& out);

// An instance of one of the module's classes (for Service: also of a subclass).
// `Tag` names the class: it provides `static PyTypeObject* type()` and `name`.
template <class Tag>
struct Instance {
  PyObject* obj = nullptr;  // borrowed
};
template <class Tag>
bool extract(PyObject* obj, Instance<Tag>& out) {
  if (!PyObject_TypeCheck(obj, Tag::type())) {
    raise_wrong_type(obj, Tag::name);
    return false;
  }
  out.obj = obj;
  return true;
}

// None or a value.
template <class T>
bool extract(PyObject* obj, std::optional<T>& out) {
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  T value;
  if (!extract(obj, value)) return false;
  out = std::move(value);
  return true;
}

// Walks any sequence except str ("Can't extract `str` to `Vec`"): `reserve(n)` gets
// the room to reserve (the length for lists and tuples; other sequences' __len__ may
// say anything, so they get a small start), then `each(item)` runs for every element
// until it returns false.
bool begin_sequence(PyObject* obj, PyObject** iterator, std::size_t* reserve_hint);
template <class Reserve, class Each>
bool for_each_in_sequence(PyObject* obj, Reserve&& reserve, Each&& each) {
  PyObject* it = nullptr;
  std::size_t hint = 0;
  if (!begin_sequence(obj, &it, &hint)) return false;
  Ref iterator(it);
  reserve(hint);
  while (Ref item{PyIter_Next(it)}) {
    if (!each(item.get())) return false;
  }
  return !PyErr_Occurred();
}

// Any sequence except str, converted item by item.
template <class T>
bool extract(PyObject* obj, std::vector<T>& out) {
  out.clear();
  return for_each_in_sequence(
      obj, [&](std::size_t n) { out.reserve(n); },
      [&](PyObject* item) {
        T value;
        if (!extract(item, value)) return false;
        out.push_back(std::move(value));
        return true;
      });
}

template <class T>
bool convert(PyObject* obj, std::string_view name, T& out) {
  if (extract(obj, out)) return true;
  prefix_argument_error(name);
  return false;
}

// Converts argument `i` of a parsed call, named by its signature.
template <class T>
bool arg(const Args& args, std::size_t i, T& out) {
  return convert(args[i], args.name(i), out);
}

// ---- Results --------------------------------------------------------------------

inline PyObject* to_py(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}
inline PyObject* to_py(const std::string& s) { return to_py(std::string_view(s)); }
inline PyObject* to_py(const char* s) { return to_py(std::string_view(s)); }
inline PyObject* to_py(bool b) { return PyBool_FromLong(b); }
inline PyObject* to_py(double d) { return PyFloat_FromDouble(d); }
inline PyObject* to_py(int32_t v) { return PyLong_FromLong(v); }
inline PyObject* to_py(uint32_t v) { return PyLong_FromUnsignedLong(v); }
inline PyObject* to_py(uint16_t v) { return PyLong_FromLong(v); }
inline PyObject* to_py(int64_t v) { return PyLong_FromLongLong(v); }
template <class T>
PyObject* to_py(const std::optional<T>& v) {
  return v ? to_py(*v) : Py_NewRef(Py_None);
}

// A new list made of `make(item)` for each item; `make` returns a new reference.
// The items of a range given as an rvalue are moved into `make`.
template <class Range, class F>
PyObject* to_list(Range&& items, F&& make) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(std::size(items)));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (auto&& item : items) {
    PyObject* obj = std::is_rvalue_reference_v<Range&&> ? make(std::move(item)) : make(item);
    if (!obj) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, i++, obj);
  }
  return list;
}

}  // namespace pelorix::py
