// Sheet: the Python face of a sheet record.
#include "binding/object.h"
#include "classes.h"

namespace pelorix::py {
namespace {

using SheetObject = Wrapper<SheetHandle>;

PyObject* sheet_repr(PyObject* self) {
  return guarded([&] {
    auto s = handle_of<SheetHandle>(self).read();
    std::string text = "Sheet (" + s->name + ") cells: " + std::to_string(s->cells.size());
    return to_py(text);
  });
}

const Member members[] = {
    property("name", [](PyObject* self) { return to_py(handle_of<SheetHandle>(self).read()->name); }),
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<SheetHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(sheet_repr)},
};

PyTypeObject* sheet_class = nullptr;

}  // namespace

PyTypeObject* SheetClass::type() {
  return class_once(sheet_class, [] {
    return create_class({"pelorix.Sheet", sizeof(SheetObject), 0, nullptr, members, slots});
  });
}

}  // namespace pelorix::py
