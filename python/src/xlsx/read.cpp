// pelorix.xlsx.read: reads an .xlsx file straight into a Finder's snapshots.
#include <optional>

#include "binding/convert.h"
#include "binding/function.h"
#include "binding/module.h"
#include "binding/gil.h"
#include "classes.h"
#include "pelorix/xlsx/reader.h"
#include "xlsx/module.h"
#include "xlsx/source.h"

namespace pelorix::py::xlsx {
namespace {

using pelorix::xlsx::ReadOptions;

PyObject* read(const Args& args) {
  return guarded_xlsx([&]() -> PyObject* {
    Source source;
    if (!source.take(args, 0)) return nullptr;
    ReadOptions options;
    if (args[1] != Py_None && !arg(args, 1, options.sheets.emplace())) return nullptr;
    if (!take_limits(args, 2, options.limits)) return nullptr;

    std::optional<FinderSheets> sheets = without_gil([&]() -> std::optional<FinderSheets> {
      if (!source.load()) return std::nullopt;
      return FinderSheets::make(pelorix::xlsx::read_workbook(source.bytes(), options));
    });
    if (!sheets) return source.raise_load_error();
    return new_finder_object(std::move(*sheets));
  });
}

}  // namespace

bool add_read_functions(PyObject* module, PyObject* module_name, AddFunction add) {
  return add_function<read>(module, module_name,
                            "read(source, *, sheets=None, max_part_size=None, max_total_size=None, "
                            "max_ratio=None, max_formula_size=None)\n--\n\n"
                            "Reads the worksheets of an .xlsx workbook into a Finder.",
                            add);
}

}  // namespace pelorix::py::xlsx
