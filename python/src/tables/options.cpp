/*
 * Converts the eleven table-option arguments into a TableOptions, in their fixed keyword order.
 * take_options walks a running index through the three pair options (rows, columns, section), the
 * header and count numbers, use_columns, dtypes and the three flags. Each helper returns false
 * with an exception set, and the failing argument's keyword is put into that error. Rows and
 * columns count from 1, columns may also be given as letters, and None for a pair, use_columns or
 * dtypes leaves that option unset.
 */
#include "tables/options.h"

#include <optional>
#include <string>
#include <string_view>

#include "binding/convert.h"
#include "binding/ref.h"
#include "pelorix/coordinate.h"

namespace pelorix::py::tables {
namespace {

using pelorix::tables::ColumnRef;
using pelorix::tables::ColumnType;

// Always returns false, so callers can return it directly; the message starts with the keyword,
// e.g. "argument 'rows': expected a pair (first, last)".
bool fail(PyObject* type, const Args& args, std::size_t i, const std::string& what) {
  PyErr_Format(type, "argument '%s': %s", args.name(i).c_str(), what.c_str());
  return false;
}

// Names argument `i` in the pending error: a TypeError as every converter does (the
// original as its cause), a ValueError in its text.
bool named_failure(const Args& args, std::size_t i) {
  prefix_argument_error(args.name(i));
  // A ValueError is taken out and replaced by a new ValueError whose text starts with the
  // argument's name, followed by the old text.
  if (PyErr_ExceptionMatches(PyExc_ValueError)) {
    PyObject* error = PyErr_GetRaisedException();
    Ref text(PyObject_Str(error));
    Py_DECREF(error);
    // If str() of the old error fails, that failure is the error left pending instead.
    if (text) PyErr_Format(PyExc_ValueError, "argument '%s': %U", args.name(i).c_str(), text.get());
  }
  return false;
}

// A pair (first, last) given as a tuple or list of two; each item converted by `item`.
template <class Item>
bool take_pair(const Args& args, std::size_t i, Item&& item) {
  PyObject* obj = args[i];
  // None leaves both bounds unset.
  if (obj == Py_None) return true;
  // PySequence_Fast_GET_SIZE and GET_ITEM are valid only on tuples and lists, which is why the
  // type check comes first.
  if (!(PyTuple_Check(obj) || PyList_Check(obj)) || PySequence_Fast_GET_SIZE(obj) != 2) {
    return fail(PyExc_TypeError, args, i, "expected a pair (first, last)");
  }
  for (Py_ssize_t k = 0; k < 2; ++k) {
    // item gets k, 0 for first and 1 for last; a failing item is reported under the whole pair's
    // keyword, such as 'rows'.
    if (!item(PySequence_Fast_GET_ITEM(obj, k), k)) return named_failure(args, i);
  }
  return true;
}

// A sheet's row or column number, which counts from 1.
template <class T>
bool extract_from_one(PyObject* obj, T& out, const char* what) {
  if (!extract(obj, out)) return false;
  // Only 0 is refused here; any other range check is left to extract.
  if (out != 0) return true;
  PyErr_Format(PyExc_ValueError, "%s count from 1, not 0", what);
  return false;
}

// A sheet column: its number (from 1) or its letters ("B").
bool extract_column(PyObject* obj, uint16_t& out) {
  // Anything but a str takes the number path; a str must be letters that column_number accepts, or
  // the ValueError below is raised.
  if (!PyUnicode_Check(obj)) return extract_from_one(obj, out, "columns");
  std::string_view letters;
  if (!extract(obj, letters)) return false;
  const auto number = column_number(letters);
  if (!number) {
    PyErr_Format(PyExc_ValueError, "'%U' is not a column's letters", obj);
    return false;
  }
  out = *number;
  return true;
}

// A column of the table: its name, or its position among the region's columns.
bool extract_ref(PyObject* obj, ColumnRef& out) {
  // A str is a column name and anything else is a position, read as uint32_t and widened to
  // size_t; positions are not checked against the region here.
  if (PyUnicode_Check(obj)) {
    std::string name;
    if (!extract(obj, name)) return false;
    out = std::move(name);
    return true;
  }
  uint32_t position;
  if (!extract(obj, position)) return false;
  out = std::size_t{position};
  return true;
}

bool extract_type(PyObject* obj, ColumnType& out) {
  std::string_view name;
  if (!extract(obj, name)) return false;
  // The error below lists the names this lookup is expected to accept.
  if (auto type = pelorix::tables::type_from_name(name)) {
    out = *type;
    return true;
  }
  PyErr_Format(PyExc_ValueError, "unknown type '%U' (the types: int64, float64, bool, timestamp[ms], utf8)", obj);
  return false;
}

bool take_types(const Args& args, std::size_t i, pelorix::tables::TableOptions& out) {
  PyObject* obj = args[i];
  if (obj == Py_None) return true;
  const auto failed = [&] { return named_failure(args, i); };
  // A single name sets all_types for every column; a bad name is still reported under the dtypes
  // keyword.
  if (PyUnicode_Check(obj)) return extract_type(obj, out.all_types.emplace()) || failed();
  if (!PyDict_Check(obj)) return fail(PyExc_TypeError, args, i, "expected a type name or a dict of them");
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  // Each dict entry appends one (column, type) pair to types, in the dict's order; the whole
  // mapping fails at the first bad key or value.
  while (PyDict_Next(obj, &pos, &key, &value)) {
    ColumnRef ref;
    ColumnType type;
    if (!extract_ref(key, ref) || !extract_type(value, type)) return failed();
    out.types.emplace_back(std::move(ref), type);
  }
  return true;
}

}  // namespace

// The running index must follow PELORIX_TABLE_OPTIONS: with first = 1, rows is argument 1 and
// fill_merged is argument 11. The && chains stop at the first failure, so only one error is ever
// set.
bool take_options(const Args& args, std::size_t first, pelorix::tables::TableOptions& out) {
  std::size_t i = first;
  const bool ok =
      take_pair(args, i++,
                [&](PyObject* item, Py_ssize_t k) {
                  // k picks the bound: (2, None) sets first_row to 2 and leaves last_row unset.
                  auto& bound = k == 0 ? out.first_row : out.last_row;
                  if (item == Py_None) return true;
                  return extract_from_one(item, bound.emplace(), "rows");
                }) &&
      take_pair(args, i++,
                [&](PyObject* item, Py_ssize_t k) {
                  auto& bound = k == 0 ? out.first_column : out.last_column;
                  if (item == Py_None) return true;
                  return extract_column(item, bound.emplace());
                }) &&
      take_pair(args, i++,
                [&](PyObject* item, Py_ssize_t k) {
                  // The first item emplaces section and the second reuses it, so the pair fills
                  // the opening and closing of a single marker.
                  auto& section = out.section ? *out.section : out.section.emplace();
                  return extract(item, k == 0 ? section.opening : section.closing);
                });
  if (!ok) return false;
  // Read into locals first, so none of the three is stored in out unless all three convert.
  std::optional<uint32_t> header_row, n_rows;
  uint32_t skip_rows;
  if (!arg(args, i++, header_row) || !arg(args, i++, skip_rows) || !arg(args, i++, n_rows)) return false;
  out.header_row = header_row;
  out.skip_rows = skip_rows;
  out.n_rows = n_rows;
  // Each item of use_columns is a name or a position, kept in the given order; the size hint
  // reserves space before the items are read.
  if (args[i] != Py_None) {
    auto& columns = out.use_columns.emplace();
    const bool taken = for_each_in_sequence(
        args[i], [&](std::size_t n) { columns.reserve(n); },
        [&](PyObject* item) { return extract_ref(item, columns.emplace_back()); });
    if (!taken) return named_failure(args, i);
  }
  // The index must also step past use_columns when it was None.
  ++i;
  return take_types(args, i++, out) && arg(args, i++, out.strict_types) && arg(args, i++, out.formulas) &&
         arg(args, i++, out.fill_merged);
}

}  // namespace pelorix::py::tables
