#include "snapshots/module.h"

#include <utility>
#include <vector>

#include "binding/convert.h"
#include "binding/function.h"
#include "binding/gil.h"
#include "binding/module.h"
#include "binding/object.h"
#include "binding/ref.h"
#include "classes.h"
#include "pelorix/snapshots/compact.h"

namespace pelorix::py::snapshots {
namespace {

using pelorix::snapshots::decode_cell;
using pelorix::snapshots::decode_sheet;
using pelorix::snapshots::decode_sheets;
using pelorix::snapshots::Encoding;
using pelorix::snapshots::FormatError;

// The loaders, as unpickling calls them (borrowed from the module, which lives for
// the process).
PyObject* g_load_finder = nullptr;
PyObject* g_load_sheet = nullptr;
PyObject* g_load_cell = nullptr;

// (loader, (compact form,)): what copyreg expects of a reducer. The form is measured
// and written with the interpreter lock released, straight into the bytes object.
PyObject* reduced(PyObject* loader, const Encoding& encoding) {
  Ref bytes(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(encoding.size())));
  if (!bytes) return nullptr;
  char* out = PyBytes_AS_STRING(bytes.get());  // not shared yet: written without the lock
  without_gil([&] { encoding.write_to(out); });
  return Py_BuildValue("(O(O))", loader, bytes.get());
}

template <class Tag, class Encode>
PyObject* reduce(const Args& args, PyObject* loader, Encode&& encode) {
  Instance<Tag> obj;
  if (!arg(args, 0, obj)) return nullptr;
  std::optional<Encoding> encoding;
  without_gil([&] { encoding.emplace(encode(obj.obj)); });
  return reduced(loader, *encoding);
}

PyObject* reduce_finder(const Args& args) {
  return reduce<FinderClass>(args, g_load_finder, [](PyObject* finder) {
    return Encoding::of_sheets(*handle_of<FinderSheets>(finder).read());
  });
}
PyObject* reduce_sheet(const Args& args) {
  return reduce<ReadableSheetClass>(args, g_load_sheet,
                                    [](PyObject* sheet) { return Encoding::of_sheet(handle_of<SheetHandle>(sheet)); });
}
PyObject* reduce_cell(const Args& args) {
  return reduce<ReadableCellClass>(args, g_load_cell,
                                   [](PyObject* cell) { return Encoding::of_cell(handle_of<CellHandle>(cell)); });
}

// Decodes the compact form given (bytes are read in place; any other buffer is copied
// first, since another thread could change it while it is read) with the interpreter
// lock released, then wraps the result. Bad data raises ValueError.
template <class Decode, class Wrap>
PyObject* load(const Args& args, Decode&& decode, Wrap&& wrap) {
  PyObject* data = args[0];
  std::string copy;
  std::string_view bytes;
  if (PyBytes_Check(data)) {
    bytes = {PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data))};
  } else {
    Py_buffer view;
    if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return nullptr;
    copy.assign(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    bytes = copy;
  }
  try {
    auto decoded = without_gil([&] { return decode(bytes); });
    return wrap(std::move(decoded));
  } catch (const FormatError& e) {
    PyErr_Format(PyExc_ValueError, "invalid snapshot data: %s", e.what());
    return nullptr;
  }
}

PyObject* load_finder(const Args& args) {
  return load(args, decode_sheets, [](std::vector<SheetHandle> sheets) {
    return new_finder_object(FinderSheets::make(std::move(sheets)));
  });
}
PyObject* load_sheet(const Args& args) { return load(args, decode_sheet, new_readable_sheet); }
PyObject* load_cell(const Args& args) { return load(args, decode_cell, new_readable_cell); }

// The function `name` of the module, borrowed (the module lives for the process).
PyObject* kept(PyObject* module, const char* name) { return PyDict_GetItemString(PyModule_GetDict(module), name); }

}  // namespace

PyObject* make_module() {
  Ref module(PyModule_New("pelorix._snapshots"));
  Ref name(module ? PyModule_GetNameObject(module.get()) : nullptr);
  PyObject* m = module.get();
  const bool ok =
      name &&
      add_function<load_finder>(m, name.get(), "load_finder(data)\n--\n\nA Finder from its compact form.") &&
      add_function<load_sheet>(m, name.get(), "load_sheet(data)\n--\n\nA ReadableSheet from its compact form.") &&
      add_function<load_cell>(m, name.get(), "load_cell(data)\n--\n\nA ReadableCell from its compact form.") &&
      add_function<reduce_finder>(m, name.get(),
                                  "reduce_finder(finder)\n--\n\nThe loader of a Finder and its compact form.") &&
      add_function<reduce_sheet>(m, name.get(),
                                 "reduce_sheet(sheet)\n--\n\nThe loader of a ReadableSheet and its compact form.") &&
      add_function<reduce_cell>(m, name.get(),
                                "reduce_cell(cell)\n--\n\nThe loader of a ReadableCell and its compact form.");
  if (!ok) return nullptr;
  g_load_finder = kept(m, "load_finder");
  g_load_sheet = kept(m, "load_sheet");
  g_load_cell = kept(m, "load_cell");
  return Py_NewRef(m);
}

}  // namespace pelorix::py::snapshots
