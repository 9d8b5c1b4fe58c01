// ReadableCell: the read-only face of a cell snapshot.
#include <optional>
#include <string>

#include "binding/convert.h"
#include "binding/object.h"
#include "cell_getters.h"
#include "classes.h"
#include "readable/common.h"

namespace pelorix::py {
namespace {

using ReadableCellObject = Wrapper<CellHandle>;

// Seven named getters followed by the six kind flags from cell_getters. hidden_value is not among
// them.
constexpr auto members = member_list(std::array{
    property("row", cell_getters::row),
    property("column", cell_getters::column),
    property("letter", cell_getters::letter),
    property("value", cell_getters::value),
    property("formula", cell_getters::formula),
    property("style", cell_getters::style),
    property("data_type", cell_getters::data_type),
}, cell_getters::kind_flags);

// The representation begins with the object's own class name, so the name of a subclass shows
// there.
PyObject* readable_cell_repr(PyObject* self) { return cell_getters::repr(self, class_name(self)); }

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<CellHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(readable_cell_repr)},
};

PyTypeObject* readable_cell_class = nullptr;

}  // namespace

PyTypeObject* ReadableCellClass::type() {
  // Created on the first call and cached. A failure leaves the slot null, so the next call tries
  // again.
  return class_once(readable_cell_class, [] {
    return create_class({"pelorix.readable.ReadableCell", sizeof(ReadableCellObject), 0, nullptr, members, slots});
  });
}

}  // namespace pelorix::py
