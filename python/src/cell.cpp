// Cell and Comment: the Python faces of a cell record and of a comment record.
#include "binding/object.h"
#include "classes.h"

namespace pelorix::py {
namespace {

using CellObject = Wrapper<CellHandle>;
using CommentObject = Wrapper<CommentHandle>;

PyObject* cell_repr(PyObject* self) {
  return guarded([&] {
    std::string text = "Cell, Coords: " + debug_text(handle_of<CellHandle>(self).read()->coordinate());
    return to_py(text);
  });
}

const Member cell_members[] = {
    property("row", [](PyObject* self) { return to_py(handle_of<CellHandle>(self).read()->coordinate().row); }),
};

PyType_Slot cell_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<CellHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(cell_repr)},
};

const Member comment_members[] = {
    property("text", [](PyObject* self) { return to_py(handle_of<CommentHandle>(self).read()->text); }),
};

PyType_Slot comment_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<CommentHandle>)},
};

PyTypeObject* cell_class = nullptr;
PyTypeObject* comment_class = nullptr;

}  // namespace

PyTypeObject* CellClass::type() {
  return class_once(cell_class, [] {
    return create_class({"pelorix.Cell", sizeof(CellObject), 0, nullptr, cell_members, cell_slots});
  });
}

PyTypeObject* CommentClass::type() {
  return class_once(comment_class, [] {
    return create_class({"pelorix.Comment", sizeof(CommentObject), 0, nullptr, comment_members, comment_slots});
  });
}

}  // namespace pelorix::py
