// ReadableSheet: the read-only face of a sheet snapshot.
#include "binding/object.h"
#include "classes.h"

namespace pelorix::py {
namespace {

using ReadableSheetObject = Wrapper<SheetHandle>;

PyObject* readable_sheet_repr(PyObject* self) {
  return guarded([&] {
    auto s = handle_of<SheetHandle>(self).read();
    std::string text = "ReadableSheet (" + s->name + ") cells: " + std::to_string(s->cells.size());
    return to_py(text);
  });
}

const Member members[] = {
    property("name", [](PyObject* self) { return to_py(handle_of<SheetHandle>(self).read()->name); }),
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<SheetHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(readable_sheet_repr)},
};

PyTypeObject* readable_sheet_class = nullptr;

}  // namespace

PyTypeObject* ReadableSheetClass::type() {
  return class_once(readable_sheet_class, [] {
    return create_class({"pelorix.readable.ReadableSheet", sizeof(ReadableSheetObject), 0, nullptr, members, slots});
  });
}

}  // namespace pelorix::py
