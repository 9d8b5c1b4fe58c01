// The native side of `pelorix.tables`: a module registered in sys.modules as
// "pelorix._tables" (the surface of _pelorix stays as documented), wrapped by
// python/pelorix/tables.py; `read_table` is re-exported by python/pelorix/xlsx.py.
#pragma once

#include "binding/module.h"
#include "binding/python.h"
#include "pelorix/tables/table.h"

namespace pelorix::py::tables {

struct TableClass {
  static constexpr const char* name = "Table";
  static PyTypeObject* type();
};

// A new Table object sharing `table`.
PyObject* new_table(pelorix::tables::TableHandle table);

// A new module object holding TableError, Table, table and read_table; nullptr with
// an error set.
PyObject* make_module();

// "pelorix.tables.TableError", a subclass of ValueError. Borrowed; nullptr with an
// error set if it could not be created.
PyObject* error_type();

// Runs `body` (returning PyObject*) as every entry point does, with the errors of
// tables (TableError), of section markers (RuntimeError, as the searches raise them)
// and of workbook files (XlsxError).
template <class F>
PyObject* guarded_tables(F&& body) noexcept;

// Registration hooks, one per file; each returns false with an error set.
bool add_table_functions(PyObject* module, PyObject* module_name, AddFunction add);
bool add_read_table(PyObject* module, PyObject* module_name, AddFunction add);

}  // namespace pelorix::py::tables

#include "tables/module_impl.h"
