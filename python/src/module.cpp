// Module initialisation: the one entry point PyInit__pelorix.
#include <atomic>
#include <utility>

#include "binding/convert.h"
#include "binding/function.h"
#include "binding/module.h"
#include "classes.h"
#include "pelorix/sheet.h"
#include "grep/module.h"
#include "snapshots/module.h"
#include "tables/module.h"
#include "xlsx/module.h"

namespace pelorix::py {
namespace {

constexpr const char* kVersion = PELORIX_VERSION;  // from CMakeLists.txt

// Returns the version string compiled into the module.
PyObject* version(const Args&) { return to_py(kVersion); }

PyObject* column_number_to_letter(const Args& args) {
  uint16_t col;
  if (!arg(args, 0, col)) return nullptr;
  // The column number is checked as a uint16_t, and column_letters gives its letters.
  return to_py(column_letters(col));
}

PyObject* get_letter_coordinate(const Args& args) {
  uint32_t row;
  uint16_t col;
  if (!arg(args, 0, row) || !arg(args, 1, col)) return nullptr;
  // Builds the A1 text from row and column; for example row 3, column 2 goes to a1_text as {3, 2}.
  return to_py(a1_text({row, col}));
}

// The same function pointer is handed to add_readable_functions, so the submodule is filled the
// same way.
constexpr auto add = add_to_module;

PyObject* new_type_ref(PyTypeObject* type) {
  // type() returns a borrowed reference, and this turns it into a new one. A failed class creation
  // passes nullptr on with its error still set.
  return type ? Py_NewRef(reinterpret_cast<PyObject*>(type)) : nullptr;
}

PyObject* make_readable() {
  PyObject* readable = PyModule_New("readable");
  if (!readable) return nullptr;
  bool ok = add(readable, "Finder", new_type_ref(FinderClass::type())) &&
            add(readable, "ReadableSheet", new_type_ref(ReadableSheetClass::type())) &&
            add(readable, "ReadableCell", new_type_ref(ReadableCellClass::type())) &&
            add_readable_functions(readable, add);
  // On any failure the half-filled submodule is dropped, and nullptr is returned with the error
  // set.
  if (!ok) Py_CLEAR(readable);
  return readable;
}

// The top-level names come first, then the readable submodule, then the native submodules. Any
// failure returns false, and init then discards the module.
bool run_body(PyObject* module) {
  PyObject* name = PyModule_GetNameObject(module);
  if (!name) return false;
  bool ok = add(module, "__version__", to_py(kVersion)) &&
            add(module, "Service", new_type_ref(ServiceClass::type())) &&
            add(module, "Book", new_type_ref(BookClass::type())) &&
            add(module, "Sheet", new_type_ref(SheetClass::type())) &&
            add(module, "Cell", new_type_ref(CellClass::type())) &&
            add(module, "Comment", new_type_ref(CommentClass::type())) &&
            add(module, "version",
                new_function<version>(
                    "version()\n--\n\nReturns the version of the underlying dorvane library.\n\n"
                    "Returns\n-------\nversion : str\n  The version of the underlying dorvane library.\n",
                    name)) &&
            add(module, "column_number_to_letter",
                new_function<column_number_to_letter>(
                    "column_number_to_letter(col)\n--\n\nПреобразование номера колонки в букву.", name)) &&
            add(module, "get_letter_coordinate",
                new_function<get_letter_coordinate>(
                    "get_letter_coordinate(row, col)\n--\n\nПреобразование номера колонки в координату.", name)) &&
            add(module, "DEFAULT_ROW_HEIGHT", to_py(kDefaultRowHeight)) &&
            add(module, "DEFAULT_COLUMN_WIDTH", to_py(kDefaultColumnWidth));
  // The submodule is built only if every earlier name was added. name is released on both paths.
  PyObject* readable = ok ? make_readable() : nullptr;
  Py_DECREF(name);
  if (!readable) return false;
  // Registered in sys.modules so that `import pelorix.readable` needs no file of its own.
  ok = add(module, "readable", Py_NewRef(readable)) && register_in_sys_modules("pelorix.readable", readable);
  Py_DECREF(readable);
  if (!ok) return false;
  // The native sides of pelorix.xlsx, pelorix.tables, pickling and the command line:
  // in sys.modules only, so that _pelorix keeps its documented attributes.
  using MakeModule = PyObject* (*)();
  const std::pair<const char*, MakeModule> subs[] = {{"pelorix._xlsx", xlsx::make_module},
                                                     {"pelorix._tables", tables::make_module},
                                                     {"pelorix._snapshots", snapshots::make_module},
                                                     {"pelorix._grep", grep::make_module}};
  for (const auto& [registered_name, make] : subs) {
    PyObject* sub = make();
    ok = sub && register_in_sys_modules(registered_name, sub);
    // Py_XDECREF, because make() may have returned nullptr.
    Py_XDECREF(sub);
    if (!ok) return false;
  }
  return true;
}

PyModuleDef module_def = {
    // m_size 0, not -1: a second import calls the init function again, which hands
    // back the one module object instead of a copy of its dictionary.
    PyModuleDef_HEAD_INIT, "_pelorix", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

std::atomic<int64_t> owning_interpreter{-1};
// A value of -1 means no interpreter has imported the module yet. The first importer claims it,
// and the same interpreter importing again passes, because the failed exchange leaves its own id
// in expected.
PyObject* module_object = nullptr;  // set once after a successful body; kept for the process

PyObject* init() {
  int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  // A negative id comes with an error already set.
  if (id < 0) return nullptr;
  int64_t expected = -1;
  if (!owning_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "pelorix does not support sub-interpreters: it can be imported by the main interpreter only");
    return nullptr;
  }
  // A repeat import from the owning interpreter gets the module built the first time.
  if (module_object) return Py_NewRef(module_object);

  PyObject* module = PyModule_Create2(&module_def, 1013);
  if (!module) return nullptr;
#ifdef Py_GIL_DISABLED
  // Free-threaded builds are told that this module needs the GIL.
  if (PyUnstable_Module_SetGIL(module, Py_MOD_GIL_USED) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
#endif
  // module_object stays null on failure, so a later import runs the whole body again.
  if (!run_body(module)) {
    Py_DECREF(module);
    return nullptr;
  }
  // module_object keeps one reference for the life of the process, and the caller receives the
  // other.
  module_object = Py_NewRef(module);
  return module;
}

}  // namespace
}  // namespace pelorix::py

PyMODINIT_FUNC PyInit__pelorix() { return pelorix::py::guarded(pelorix::py::init); }
