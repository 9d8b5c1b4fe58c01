// pelorix.xlsx.read_table: one worksheet of an .xlsx file straight to a Table, the
// interpreter lock released while the file is read and the columns are built.
#include <cstddef>
#include <string>
#include <utility>

#include "binding/convert.h"
#include "binding/function.h"
#include "binding/module.h"
#include "binding/gil.h"
#include "pelorix/tables/xlsx_table.h"
#include "tables/module.h"
#include "tables/options.h"
#include "xlsx/source.h"

namespace pelorix::py::tables {
namespace {

using pelorix::tables::SheetChoice;
using pelorix::tables::TableHandle;

// A worksheet's position in workbook order (from 0) or its name.
bool take_sheet(const Args& args, std::size_t i, SheetChoice& out) {
  // A str names the sheet; anything else is a position read as uint32_t, so the default 0 is the
  // first worksheet in workbook order.
  if (PyUnicode_Check(args[i])) {
    std::string name;
    if (!arg(args, i, name)) return false;
    out = std::move(name);
    return true;
  }
  uint32_t position;
  if (!arg(args, i, position)) return false;
  out = std::size_t{position};
  return true;
}

// Argument layout: source at 0, sheet at 1, the eleven table options from 2, and the four limits
// from 13.
PyObject* read_table(const Args& args) {
  return guarded_tables([&]() -> PyObject* {
    xlsx::Source source;
    SheetChoice sheet;
    pelorix::tables::TableOptions options;
    pelorix::xlsx::ReadLimits limits;
    if (!source.take(args, 0) || !take_sheet(args, 1, sheet) || !take_options(args, 2, options) ||
        !xlsx::take_limits(args, 2 + kTableOptionCount, limits)) {
      return nullptr;
    }
    // Everything inside runs without the interpreter lock and touches no Python object; a null
    // result comes from a path whose file could not be read.
    TableHandle made = without_gil([&]() -> TableHandle {
      if (!source.load()) return nullptr;
      return pelorix::tables::read_xlsx_table(source.bytes(), sheet, options, limits);
    });
    // A null handle goes to raise_load_error, which raises the OSError from the saved file error.
    return made ? new_table(std::move(made)) : source.raise_load_error();
  });
}

}  // namespace

// The text signature's keywords must line up with the argument indices read_table reads.
bool add_read_table(PyObject* module, PyObject* module_name, AddFunction add) {
  return add_function<read_table>(module, module_name,
                                  "read_table(source, sheet=0, *, " PELORIX_TABLE_OPTIONS
                                  ", max_part_size=None, max_total_size=None, max_ratio=None, max_formula_size=None)"
                                  "\n--\n\nOne worksheet of an .xlsx workbook straight to a Table.",
                                  add);
}

}  // namespace pelorix::py::tables
