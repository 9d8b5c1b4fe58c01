// pelorix.xlsx.read and load: an .xlsx file straight into a Finder's snapshots, or into
// a new writable Book.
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

// The arguments both take alike: (source, *, sheets=None, <the limits>).
bool take_arguments(const Args& args, Source& source, ReadOptions& options) {
  if (!source.take(args, 0)) return false;
  if (args[1] != Py_None && !arg(args, 1, options.sheets.emplace())) return false;
  return take_limits(args, 2, options.limits);
}

PyObject* read(const Args& args) {
  return guarded_xlsx([&]() -> PyObject* {
    Source source;
    ReadOptions options;
    if (!take_arguments(args, source, options)) return nullptr;

    std::optional<FinderSheets> sheets = without_gil([&]() -> std::optional<FinderSheets> {
      if (!source.load()) return std::nullopt;
      return FinderSheets::make(pelorix::xlsx::read_workbook(source.bytes(), options));
    });
    if (!sheets) return source.raise_load_error();
    return new_finder_object(std::move(*sheets));
  });
}

PyObject* load(const Args& args) {
  return guarded_xlsx([&]() -> PyObject* {
    Source source;
    ReadOptions options;
    if (!take_arguments(args, source, options)) return nullptr;

    // The sheets and the book are made on the pool; no Python object reaches them
    // until the book is handed out.
    std::optional<BookHandle> book = without_gil([&]() -> std::optional<BookHandle> {
      if (!source.load()) return std::nullopt;
      BookHandle made = BookHandle::make();
      pelorix::xlsx::load_workbook(source.bytes(), options, made.unshared());
      return made;
    });
    if (!book) return source.raise_load_error();
    return new_book(std::move(*book));
  });
}

}  // namespace

#define PELORIX_READ_PARAMETERS \
  "(source, *, sheets=None, max_part_size=None, max_total_size=None, max_ratio=None, max_formula_size=None)\n--\n\n"

bool add_read_functions(PyObject* module, PyObject* module_name, AddFunction add) {
  return add_function<read>(module, module_name,
                            "read" PELORIX_READ_PARAMETERS "Reads the worksheets of an .xlsx workbook into a Finder.",
                            add) &&
         add_function<load>(module, module_name,
                            "load" PELORIX_READ_PARAMETERS
                            "Loads the worksheets of an .xlsx workbook into a new Book, to change and write.",
                            add);
}

#undef PELORIX_READ_PARAMETERS

}  // namespace pelorix::py::xlsx
