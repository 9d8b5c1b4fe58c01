/*
 * Converts Python objects into the C++ values that bound functions take. Each extract overload
 * checks the object's kind, converts it, and on failure returns false with a Python error set,
 * mostly through the raise_ helpers. The narrow integer widths go through the 64-bit path and then
 * a range check, and the std::string form copies from the string_view form. The datetime C API is
 * imported on the first date-time conversion and reused. begin_sequence produces the iterator and
 * the reserve size that the header's sequence loop uses.
 */
#include "binding/convert.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <datetime.h>

namespace pelorix::py {

bool extract(PyObject* obj, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    raise_wrong_type(obj, "PyString");
    return false;
  }
  Py_ssize_t size = 0;
  // A null result means the str could not be encoded as UTF-8. The interpreter has already set
  // that error, so it is simply passed on.
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool extract(PyObject* obj, std::string& out) {
  std::string_view view;
  if (!extract(obj, view)) return false;
  // The copy keeps `out` valid after the str object goes away, which the view form does not.
  out.assign(view);
  return true;
}

bool extract(PyObject* obj, int64_t& out) {
  // This fast path applies only to exact ints stored in compact form. bool, int subclasses, large
  // ints and __index__ objects take the general call below.
  if (PyLong_CheckExact(obj) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(obj))) {
    out = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(obj));  // what PyLong_AsLong gives
    return true;
  }
  long v = PyLong_AsLong(obj);  // index protocol: int, bool, __index__; C long is 64-bit here
  // -1 is also a valid result, so only a pending error marks failure. An argument of -1 still
  // returns true.
  if (v == -1 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

namespace {
template <class T>
bool extract_narrow(PyObject* obj, T& out) {
  int64_t wide;
  if (!extract(obj, wide)) return false;
  // Example: for uint16_t, 70000 > 65535 raises OverflowError, and so does -1 for uint32_t. Values
  // beyond int64 have already failed inside extract.
  if (wide < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      wide > static_cast<int64_t>(std::numeric_limits<T>::max())) {
    raise_out_of_range();
    return false;
  }
  out = static_cast<T>(wide);
  return true;
}
}  // namespace

bool extract(PyObject* obj, int32_t& out) { return extract_narrow(obj, out); }
bool extract(PyObject* obj, uint32_t& out) { return extract_narrow(obj, out); }
bool extract(PyObject* obj, uint16_t& out) { return extract_narrow(obj, out); }

bool extract(PyObject* obj, double& out) {
  double v = PyFloat_AsDouble(obj);
  // The same ambiguity applies here as for integers: only a pending error tells a real -1.0 from
  // failure.
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

namespace {
// NumPy's boolean scalar is accepted by its type's module and name, without
// importing NumPy.
bool is_numpy_bool(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  std::string_view name = type->tp_name;
  // Both spellings of the scalar's type name are accepted.
  return name == "numpy.bool_" || name == "numpy.bool";
}
}  // namespace

bool extract(PyObject* obj, bool& out) {
  if (PyBool_Check(obj)) {
    // bool has only the two singletons, so identity with True gives the value.
    out = obj == Py_True;
    return true;
  }
  if (is_numpy_bool(obj)) {
    int truth = PyObject_IsTrue(obj);
    // A negative result from PyObject_IsTrue means an error is already set.
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  raise_wrong_type(obj, "PyBool");
  return false;
}

namespace {
// The datetime C API, imported on the first date-time conversion and kept.
PyDateTime_CAPI* datetime_api() {
  static PyDateTime_CAPI* api = nullptr;
  // Only a non-null result is cached. A failed import leaves its error set and is tried again on
  // the next call.
  if (!api) api = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
  return api;
}
}  // namespace

bool extract(PyObject* obj, DateTime& out) {
  PyDateTime_CAPI* api = datetime_api();
  if (!api) return false;
  if (!PyObject_TypeCheck(obj, api->DateTimeType)) {
    raise_wrong_type(obj, "PyDateTime");
    return false;
  }
  PyObject* tz = PyDateTime_DATE_GET_TZINFO(obj);
  if (tz != Py_None) {
    PyErr_SetString(PyExc_TypeError, "expected a datetime without tzinfo");
    return false;
  }
  DateTime dt;
  dt.year = static_cast<int16_t>(PyDateTime_GET_YEAR(obj));
  dt.month = static_cast<uint8_t>(PyDateTime_GET_MONTH(obj));
  dt.day = static_cast<uint8_t>(PyDateTime_GET_DAY(obj));
  dt.hour = static_cast<uint8_t>(PyDateTime_DATE_GET_HOUR(obj));
  dt.minute = static_cast<uint8_t>(PyDateTime_DATE_GET_MINUTE(obj));
  dt.second = static_cast<uint8_t>(PyDateTime_DATE_GET_SECOND(obj));
  // Microseconds become nanoseconds, e.g. 123456 µs gives 123456000 ns. The largest value,
  // 999999000, fits in uint32_t.
  dt.nanosecond = static_cast<uint32_t>(PyDateTime_DATE_GET_MICROSECOND(obj)) * 1000u;
  switch (validate_date_time(dt)) {
    case DateTimeError::None:
      break;
    case DateTimeError::Date:
      PyErr_SetString(PyExc_ValueError, "invalid or out-of-range date");
      return false;
    case DateTimeError::Time:
      PyErr_SetString(PyExc_ValueError, "invalid or out-of-range time");
      return false;
  }
  out = dt;
  return true;
}

bool extract(PyObject* obj, ListArg& out) {
  if (!PyList_Check(obj)) {
    raise_wrong_type(obj, "PyList");
    return false;
  }
  // No reference is taken: the caller's argument keeps the list alive.
  out.list = obj;
  return true;
}

bool begin_sequence(PyObject* obj, PyObject** iterator, std::size_t* reserve_hint) {
  // str satisfies the sequence protocol, so it is refused before that check.
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(obj)) {
    raise_wrong_type(obj, "Sequence");
    return false;
  }
  constexpr Py_ssize_t kUntrusted = 1024;
  Py_ssize_t size = PySequence_Size(obj);
  if (size < 0) {
    // A failing __len__ does not stop the conversion: iteration still decides the items.
    PyErr_Clear();  // the size only reserves room
    size = 0;
  }
  // Lengths of list and tuple are exact. Other sequences are capped, so a __len__ claiming 10^9
  // reserves only 1024.
  if (!PyList_Check(obj) && !PyTuple_Check(obj)) size = std::min(size, kUntrusted);
  *reserve_hint = static_cast<std::size_t>(size);
  *iterator = PyObject_GetIter(obj);
  // On failure PyObject_GetIter has set the error. On success the caller owns the new iterator
  // reference.
  return *iterator != nullptr;
}

}  // namespace pelorix::py
