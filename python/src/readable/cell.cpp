// ReadableCell: the read-only face of a cell snapshot.
#include "binding/object.h"
#include "classes.h"

namespace pelorix::py {
namespace {

using ReadableCellObject = Wrapper<CellHandle>;

PyObject* readable_cell_repr(PyObject* self) {
  return guarded([&] {
    std::string text = "ReadableCell, Coords: " + debug_text(handle_of<CellHandle>(self).read()->coordinate());
    return to_py(text);
  });
}

const Member members[] = {
    property("row", [](PyObject* self) { return to_py(handle_of<CellHandle>(self).read()->coordinate().row); }),
};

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
