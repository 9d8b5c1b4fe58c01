// Finder, create_finder and the module-level searches over lists of readable cells.
#include <vector>

#include "binding/function.h"
#include "binding/object.h"
#include "classes.h"

namespace pelorix::py {
namespace {

using SheetList = Shared<std::vector<SheetHandle>>;
using FinderObject = Wrapper<SheetList>;

PyObject* finder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const Signature* sig = new Signature("__new__(sheets)", "Finder");
  return with_parsed_tuple_args(*sig, args, kwargs, [&](const Args& a) -> PyObject* {
    ListArg sheets;
    if (!arg(a, 0, sheets)) return nullptr;
    return guarded([&] { return wrap(type, SheetList::make()); });
  });
}

PyObject* finder_repr(PyObject* self) {
  return guarded([&] {
    std::string text = "Finder, sheets: " + std::to_string(handle_of<SheetList>(self).read()->size());
    return to_py(text);
  });
}

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(finder_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<SheetList>)},
    {Py_tp_repr, reinterpret_cast<void*>(finder_repr)},
};

PyTypeObject* finder_class = nullptr;

}  // namespace

PyTypeObject* FinderClass::type() {
  return class_once(finder_class, [] {
    return create_class({"pelorix.readable.Finder", sizeof(FinderObject), 0, "Finder(sheets)\n--\n\n",
                         std::span<const Member>(), slots});
  });
}

bool add_readable_functions(PyObject*, bool (*)(PyObject*, const char*, PyObject*)) { return true; }

}  // namespace pelorix::py
