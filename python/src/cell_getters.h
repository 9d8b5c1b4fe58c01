// The getters that Cell and ReadableCell share. Each reads the record under its read
// lock, keeps a copy, and builds the Python object after the lock is released.
#pragma once

#include <array>
#include <string>

#include "binding/convert.h"
#include "binding/object.h"
#include "pelorix/cell.h"

namespace pelorix::py::cell_getters {

// Runs `read` under the cell's read lock and returns its copy.
template <class Read>
auto read_cell(PyObject* self, Read&& read) {
  auto record = handle_of<CellHandle>(self).read();
  return read(*record);
}

inline PyObject* row(PyObject* self) {
  return to_py(read_cell(self, [](const CellRecord& c) { return c.coordinate().row; }));
}
inline PyObject* column(PyObject* self) {
  return to_py(read_cell(self, [](const CellRecord& c) { return c.coordinate().column; }));
}
inline PyObject* letter(PyObject* self) {
  return to_py(a1_text(read_cell(self, [](const CellRecord& c) { return c.coordinate(); })));
}
inline PyObject* value(PyObject* self) {
  return to_py(read_cell(self, [](const CellRecord& c) { return TextForm(c.value()).str(); }));
}
inline PyObject* formula(PyObject* self) {
  return to_py(read_cell(self, [](const CellRecord& c) { return c.formula(); }));
}
inline PyObject* style(PyObject* self) {
  return to_py(read_cell(self, [](const CellRecord& c) { return c.style(); }));
}
inline PyObject* data_type(PyObject* self) {
  return to_py(read_cell(self, [](const CellRecord& c) { return std::string(c.data_type()); }));
}
inline PyObject* hidden_value(PyObject* self) {
  return to_py(read_cell(self, [](const CellRecord& c) { return c.hidden_value(); }));
}

template <bool (CellRecord::*Predicate)() const>
PyObject* flag(PyObject* self) {
  return to_py(read_cell(self, [](const CellRecord& c) { return (c.*Predicate)(); }));
}

// The kind predicates, in the order both cell classes register them.
inline constexpr std::array kind_flags = {
    property("is_formula", flag<&CellRecord::is_formula>),
    property("is_value_bool", flag<&CellRecord::is_value_bool>),
    property("is_value_numeric", flag<&CellRecord::is_value_numeric>),
    property("is_value_integer", flag<&CellRecord::is_value_integer>),
    property("is_value_datetime", flag<&CellRecord::is_value_datetime>),
    property("is_value_empty", flag<&CellRecord::is_value_empty>),
};

// "<class name>, Coords: Coordinate { row: 3, column: 2 }", made under the read lock.
inline PyObject* repr(PyObject* self, std::string_view class_name) {
  return guarded([&] {
    return to_py(read_cell(self, [&](const CellRecord& c) {
      return std::string(class_name) + ", Coords: " + debug_text(c.coordinate());
    }));
  });
}

}  // namespace pelorix::py::cell_getters
