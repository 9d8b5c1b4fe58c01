// ReadableCell: the read-only face of a cell snapshot.
#include <optional>
#include <string>

#include "binding/convert.h"
#include "binding/object.h"
#include "classes.h"
#include "readable/common.h"

namespace pelorix::py {
namespace {

using ReadableCellObject = Wrapper<CellHandle>;

// Reads the cell under its read lock; the Python object is made after the lock is
// released, from the copy `read` returns.
template <auto read>
PyObject* getter(PyObject* self) {
  auto result = [&] {
    auto cell = handle_of<CellHandle>(self).read();
    return read(*cell);
  }();
  return to_py(result);
}

std::optional<std::string> copy(const std::optional<std::string>& text) { return text; }

const Member members[] = {
    property("row", getter<[](const CellRecord& c) { return c.coordinate().row; }>),
    property("column", getter<[](const CellRecord& c) { return c.coordinate().column; }>),
    property("letter", getter<[](const CellRecord& c) { return a1_text(c.coordinate()); }>),
    property("value", getter<[](const CellRecord& c) { return TextForm(c.value()).str(); }>),
    property("formula", getter<[](const CellRecord& c) { return copy(c.formula()); }>),
    property("style", getter<[](const CellRecord& c) { return copy(c.style()); }>),
    property("data_type", getter<[](const CellRecord& c) { return std::string(c.data_type()); }>),
    property("is_formula", getter<[](const CellRecord& c) { return c.is_formula(); }>),
    property("is_value_bool", getter<[](const CellRecord& c) { return c.is_value_bool(); }>),
    property("is_value_numeric", getter<[](const CellRecord& c) { return c.is_value_numeric(); }>),
    property("is_value_integer", getter<[](const CellRecord& c) { return c.is_value_integer(); }>),
    property("is_value_datetime", getter<[](const CellRecord& c) { return c.is_value_datetime(); }>),
    property("is_value_empty", getter<[](const CellRecord& c) { return c.is_value_empty(); }>),
};

PyObject* readable_cell_repr(PyObject* self) {
  return guarded([&] {
    std::string text(class_name(self));
    text += ", Coords: " + debug_text(handle_of<CellHandle>(self).read()->coordinate());
    return to_py(text);
  });
}

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<CellHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(readable_cell_repr)},
};

PyTypeObject* readable_cell_class = nullptr;

}  // namespace

PyTypeObject* ReadableCellClass::type() {
  return class_once(readable_cell_class, [] {
    return create_class({"pelorix.readable.ReadableCell", sizeof(ReadableCellObject), 0, nullptr, members, slots});
  });
}

}  // namespace pelorix::py
