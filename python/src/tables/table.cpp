// Table: the columns of a sheet region, handed to DataFrame libraries through the
// Arrow PyCapsule protocol; and pelorix.tables.table, which makes one of a
// ReadableSheet with the interpreter lock released.
#include <new>
#include <string>
#include <utility>

#include "binding/convert.h"
#include "binding/function.h"
#include "binding/module.h"
#include "binding/gil.h"
#include "binding/object.h"
#include "binding/ref.h"
#include "classes.h"
#include "pelorix/tables/arrow_export.h"
#include "pelorix/tables/build.h"
#include "tables/module.h"
#include "tables/options.h"

namespace pelorix::py::tables {
namespace {

using pelorix::tables::TableHandle;
using TableObject = Wrapper<TableHandle>;

// Dereferences the wrapper's shared handle; the properties and the repr read the table through it.
const pelorix::tables::Table& table_of(PyObject* self) { return *handle_of<TableHandle>(self); }

// ---- The PyCapsule protocol ---------------------------------------------------------

// The capsules own their structure: when the consumer never took it (its release
// still set), the capsule releases it, then frees the memory.
template <class Struct>
void free_capsule(PyObject* capsule, const char* name) {
  // PyCapsule_GetPointer fails when the capsule's name differs from kName; a destructor cannot
  // raise, so the error is reported as unraisable and the structure is left alone.
  auto* s = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (!s) {
    PyErr_WriteUnraisable(capsule);
    return;
  }
  // Under the Arrow C data interface a consumer that takes the structure moves it out and clears
  // release, so only an unclaimed structure is released here.
  if (s->release) s->release(s);
  delete s;
}

// Allocates the Arrow structure zeroed, fills it through export_into, then wraps it in a capsule
// named kName, the name consumers look for.
template <class Struct, const char* kName, class Export>
PyObject* capsule(PyObject* self, Export&& export_into) {
  auto* s = new Struct{};
  try {
    export_into(handle_of<TableHandle>(self), s);
  } catch (...) {
    delete s;
    throw;
  }
  // The lambda captures nothing, so it converts to the plain destructor pointer PyCapsule_New
  // needs; kName being a template argument is what lets it name the capsule without a capture.
  PyObject* result = PyCapsule_New(s, kName, [](PyObject* c) { free_capsule<Struct>(c, kName); });
  if (!result) {
    // No capsule exists, so no destructor will run; the exported structure is released and freed
    // here.
    s->release(s);
    delete s;
  }
  return result;
}

// The capsule names set by the Arrow PyCapsule protocol.
constexpr char kSchemaCapsule[] = "arrow_schema";
constexpr char kStreamCapsule[] = "arrow_array_stream";

PyObject* arrow_c_schema(PyObject* self, const Args&) {
  return capsule<ArrowSchema, kSchemaCapsule>(self, pelorix::tables::export_schema);
}

// `requested_schema` may ask for other types; the protocol lets a producer hand its
// own, which the consumer checks. It is a schema's capsule, or None.
PyObject* arrow_c_stream(PyObject* self, const Args& args) {
  PyObject* requested = args[0];
  // Only the kind of requested_schema is checked; its content is ignored and the table's own
  // schema is exported. Passing a list, for example, gives "... or None, not list".
  if (requested != Py_None && !PyCapsule_IsValid(requested, kSchemaCapsule)) {
    PyErr_Format(PyExc_TypeError, "argument 'requested_schema': expected an '%s' capsule or None, not %s", kSchemaCapsule,
                 PyCapsule_CheckExact(requested) ? "another capsule" : Py_TYPE(requested)->tp_name);
    return nullptr;
  }
  return capsule<ArrowArrayStream, kStreamCapsule>(self, pelorix::tables::export_stream);
}

// ---- Conveniences: the libraries are imported only when asked for ---------------------

// Imports `module`; a missing one raises ImportError naming what needs it.
PyObject* import_for(const char* module, const char* needed_by) {
  PyObject* found = PyImport_ImportModule(module);
  // Only an ImportError is rewrapped, as a new ImportError naming the method with the original as
  // its cause; any other failure of the import passes unchanged.
  if (!found && PyErr_ExceptionMatches(PyExc_ImportError)) {
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_Format(PyExc_ImportError, "Table.%s() needs %s, which is not installed", needed_by, module);
    PyObject* error = PyErr_GetRaisedException();
    PyException_SetCause(error, cause);
    PyErr_SetRaisedException(error);
  }
  return found;
}

PyObject* to_polars(PyObject* self, const Args&) {
  Ref polars(import_for("polars", "to_polars"));
  // Calls polars.DataFrame with the table object itself.
  return polars ? PyObject_CallMethod(polars.get(), "DataFrame", "O", self) : nullptr;
}

PyObject* to_pandas(PyObject* self, const Args&) {
  Ref pandas(import_for("pandas", "to_pandas"));
  if (!pandas) return nullptr;
  Ref frame(PyObject_GetAttrString(pandas.get(), "DataFrame"));
  if (!frame) return nullptr;
  // When pandas.DataFrame has from_arrow it is used; otherwise the table goes through
  // pyarrow.table(...).to_pandas(), which then needs pyarrow.
  if (PyObject_HasAttrString(frame.get(), "from_arrow")) return PyObject_CallMethod(frame.get(), "from_arrow", "O", self);
  Ref pyarrow(import_for("pyarrow", "to_pandas"));
  Ref table(pyarrow ? PyObject_CallMethod(pyarrow.get(), "table", "O", self) : nullptr);
  return table ? PyObject_CallMethod(table.get(), "to_pandas", nullptr) : nullptr;
}

// ---- Properties ------------------------------------------------------------------------

PyObject* column_names(PyObject* self) {
  // One name per column, in column order.
  return to_list(table_of(self).columns, [](const pelorix::tables::Column& c) { return to_py(c.name); });
}

PyObject* dtypes(PyObject* self) {
  return to_list(table_of(self).columns,
                 [](const pelorix::tables::Column& c) { return to_py(pelorix::tables::type_name(c.type)); });
}

PyObject* num_rows(PyObject* self) { return to_py(table_of(self).rows); }
// The column count is cast to int64_t so to_py is given a signed integer.
PyObject* num_columns(PyObject* self) { return to_py(static_cast<int64_t>(table_of(self).columns.size())); }

// The two dunder methods are the entry points through which Arrow consumers find the table; the
// other two methods import their library only when called.
const Member members[] = {
    property("column_names", column_names),
    property("dtypes", dtypes),
    property("num_rows", num_rows),
    property("num_columns", num_columns),
    method("__arrow_c_schema__($self)", arrow_c_schema),
    method("__arrow_c_stream__($self, requested_schema=None)", arrow_c_stream),
    method("to_polars($self)", to_polars),
    method("to_pandas($self)", to_pandas),
};

PyObject* table_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    const auto& t = table_of(self);
    // For example, "Table (3 columns, 10 rows)".
    return to_py("Table (" + std::to_string(t.columns.size()) + " columns, " + std::to_string(t.rows) + " rows)");
  });
}

// len(table) is the row count, through the mapping length slot.
Py_ssize_t table_length(PyObject* self) { return static_cast<Py_ssize_t>(table_of(self).rows); }

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<TableHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(table_repr)},
    {Py_mp_length, reinterpret_cast<void*>(table_length)},
};

// Set once by TableClass::type through class_once.
PyTypeObject* table_class = nullptr;

// ---- pelorix.tables.table ---------------------------------------------------------------

PyObject* table(const Args& args) {
  return guarded_tables([&]() -> PyObject* {
    Instance<ReadableSheetClass> sheet;
    pelorix::tables::TableOptions options;
    // The sheet argument must be a ReadableSheet instance; otherwise arg fails and nothing is
    // built.
    if (!arg(args, 0, sheet) || !take_options(args, 1, options)) return nullptr;
    const SheetHandle& handle = handle_of<SheetHandle>(sheet.obj);
    // build_table runs without the interpreter lock, on the sheet's read view and the converted
    // options.
    TableHandle made = without_gil([&] { return pelorix::tables::build_table(*handle.read(), options); });
    return new_table(std::move(made));
  });
}

}  // namespace

// Made through class_once from the members and slots above, under the public name
// pelorix.tables.Table.
PyTypeObject* TableClass::type() {
  return class_once(table_class, [] {
    return create_class({"pelorix.tables.Table", sizeof(TableObject), 0, nullptr, members, slots});
  });
}

// The handle is moved into the new wrapper, so the Table shares the built table.
PyObject* new_table(TableHandle table) { return wrap(TableClass::type(), std::move(table)); }

// Everything after the sheet is keyword-only, in the order take_options reads.
bool add_table_functions(PyObject* module, PyObject* module_name, AddFunction add) {
  return add_function<table>(module, module_name,
                             "table(sheet, *, " PELORIX_TABLE_OPTIONS ")\n--\n\n"
                             "The table of a ReadableSheet's region, as Arrow columns.",
                             add);
}

}  // namespace pelorix::py::tables
