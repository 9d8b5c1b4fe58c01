// The search members of Sheet. Arguments are converted first, the search runs under
// the sheet's read lock with the interpreter lock kept, and Python objects are made
// only after the sheet lock is released.
#include "sheet_search.h"

#include <optional>

#include "binding/object.h"
#include "classes.h"
#include "pelorix/search/operations.h"
#include "search_errors.h"

namespace pelorix::py {
namespace {

using search::CellList;
using search::Input;

// Runs `work(sheet)` under the sheet's read lock; engine errors as run_search says.
// Returns nullopt with the error set.
template <class Work>
auto locked(PyObject* self, Work&& work) {
  return run_search([&] {
    auto sheet = handle_of<SheetHandle>(self).read();
    return work(*sheet);
  });
}

// A search over the sheet's cells in sheet order. Its cells are read without their
// locks: every change of a writable record happens in a call that holds the
// interpreter lock, and this call keeps it until the search has finished, pool work
// included (see Shared::unlocked).
template <class Search>
auto in_order(PyObject* self, Search&& run) {
  return locked(self, [&](const SheetRecord& sheet) {
    const auto order = search::sheet_order(sheet);
    return run(Input(*order, search::CellReads::Unlocked));
  });
}

// Results, made after the sheet lock is released; null passes an error on.
PyObject* result(const std::optional<std::optional<CellHandle>>& found) {
  if (!found) return nullptr;
  if (!*found) return Py_NewRef(Py_None);
  return new_cell(**found);
}

PyObject* result(const std::optional<CellList>& found) {
  if (!found) return nullptr;
  return to_list(*found, [](const CellHandle& c) { return new_cell(c); });
}

// The members that take one text (a pattern, a value or a letter) and nothing else.
template <auto Search>
PyObject* by_text(PyObject* self, const Args& args) {
  std::string_view text;
  if (!arg(args, 0, text)) return nullptr;
  return result(in_order(self, [&](Input in) { return Search(in, text); }));
}

// The members that take two arguments of types A and B.
template <class A, class B, auto Search>
PyObject* by_two(PyObject* self, const Args& args) {
  A a{};
  B b{};
  if (!arg(args, 0, a) || !arg(args, 1, b)) return nullptr;
  return result(in_order(self, [&](Input in) { return Search(in, a, b); }));
}

using Text = std::string_view;

}  // namespace

PyObject* sheet_get_cells_by_range(PyObject* self, const Args& args) {
  search::RangeBounds b;
  if (!arg(args, 0, b.start_row) || !arg(args, 1, b.end_row) || !arg(args, 2, b.start_col) ||
      !arg(args, 3, b.end_col))
    return nullptr;
  return result(locked(self, [&](const SheetRecord& sheet) { return search::get_cells_by_range(sheet, b); }));
}

PyObject* sheet_find_cell_by_regex(PyObject* self, const Args& args) {
  return by_text<search::find_cell_by_regex>(self, args);
}

// On a sheet, a text is looked for as a literal pattern: containment, not equality.
PyObject* sheet_find_cell_by_str(PyObject* self, const Args& args) {
  return by_text<search::find_cell_by_regex>(self, args);
}

PyObject* sheet_find_cell_by_letter(PyObject* self, const Args& args) {
  return by_text<search::find_cell_by_letter>(self, args);
}

PyObject* sheet_find_cells_by_regex(PyObject* self, const Args& args) {
  return by_text<search::find_cells_by_regex>(self, args);
}

PyObject* sheet_find_cells_by_str(PyObject* self, const Args& args) {
  return by_text<search::find_cells_by_str>(self, args);
}

PyObject* sheet_find_cells_for_rows_by_regex(PyObject* self, const Args& args) {
  return by_two<Text, uint16_t, search::find_cells_for_rows_by_regex>(self, args);
}

PyObject* sheet_find_cells_for_cols_by_regex(PyObject* self, const Args& args) {
  return by_two<Text, uint32_t, search::find_cells_for_cols_by_regex>(self, args);
}

PyObject* sheet_find_cells_multi_regex(PyObject* self, const Args& args) {
  return by_two<Text, Text, search::find_cells_multi_regex>(self, args);
}

PyObject* sheet_find_cells_between_regex(PyObject* self, const Args& args) {
  return by_two<Text, Text, search::find_cells_between_regex>(self, args);
}

PyObject* sheet_find_cells_range_rows(PyObject* self, const Args& args) {
  return by_two<uint32_t, uint32_t, search::find_cells_range_rows>(self, args);
}

PyObject* sheet_find_cells_range_cols(PyObject* self, const Args& args) {
  return by_two<uint16_t, uint16_t, search::find_cells_range_cols>(self, args);
}

PyObject* sheet_find_value_by_coords(PyObject* self, const Args& args) {
  uint32_t row = 0;
  uint16_t col = 0;
  if (!arg(args, 0, row) || !arg(args, 1, col)) return nullptr;
  const auto value = locked(self, [&](const SheetRecord& sheet) { return value_at(sheet, {row, col}); });
  if (!value) return nullptr;
  return to_py(*value);
}

}  // namespace pelorix::py
