// Sheet: the Python face of a sheet record. Each member converts its arguments in
// signature order, then runs the core operation under the sheet's lock, and makes
// Python objects only after the lock is released.
#include <string>
#include <utility>
#include <vector>

#include "binding/object.h"
#include "classes.h"
#include "pelorix/search/operations.h"
#include "sheet_search.h"

namespace pelorix::py {
namespace {

using SheetObject = Wrapper<SheetHandle>;

// The read lock is held only while work runs. It is released when reading returns, so work should
// return a value rather than a reference into the record, and Python objects are made from that
// copy afterwards.
template <class Work>
auto reading(PyObject* self, Work&& work) {
  auto sheet = handle_of<SheetHandle>(self).read();
  return work(*sheet);
}

// This is the same as reading, with the sheet's write lock held for work alone.
template <class Work>
auto writing(PyObject* self, Work&& work) {
  auto sheet = handle_of<SheetHandle>(self).write();
  return work(*sheet);
}

// Each handle is wrapped by new_cell; callers pass a vector already copied out of the locked
// record.
PyObject* cell_list(const std::vector<CellHandle>& cells) {
  return to_list(cells, [](const CellHandle& c) { return new_cell(c); });
}

// The debug text is built under the read lock and converted to Python after the lock is released;
// guarded turns a C++ exception into a Python error.
PyObject* sheet_repr(PyObject* self) {
  return guarded([&] { return to_py(reading(self, [](const SheetRecord& s) { return debug_text(s); })); });
}

// ---- Name, state and the grid ---------------------------------------------------------

PyObject* get_name(PyObject* self) {
  return to_py(reading(self, [](const SheetRecord& s) { return s.name; }));
}

// The value is converted before the write lock is taken, so a failed conversion leaves the name
// unchanged and returns -1 as the setter protocol requires. On success the string is moved into
// the record.
int set_name(PyObject* self, PyObject* value) {
  std::string name;
  if (!convert(value, "name", name)) return -1;
  writing(self, [&](SheetRecord& s) { s.name = std::move(name); });
  return 0;
}

PyObject* get_sheet_state(PyObject* self) {
  return to_py(reading(self, [](const SheetRecord& s) { return s.sheet_state; }));
}

// The state string is stored as given. No check is made here against the "visible" default that
// Service's _add_sheet shows.
PyObject* set_sheet_state(PyObject* self, const Args& args) {
  std::string state;
  if (!arg(args, 0, state)) return nullptr;
  writing(self, [&](SheetRecord& s) { s.sheet_state = std::move(state); });
  Py_RETURN_NONE;
}

PyObject* get_max_row(PyObject* self) { return to_py(reading(self, max_row)); }
PyObject* get_max_column(PyObject* self) { return to_py(reading(self, max_column)); }

// search::all_cells runs under the read lock and its result is wrapped after release.
PyObject* get_cells(PyObject* self) { return cell_list(reading(self, search::all_cells)); }

// The write lock is taken even when value is None, because cell receives the mutable record.
// new_cell wraps the returned handle only after writing has returned and the lock is released.
PyObject* cell_method(PyObject* self, const Args& args) {
  uint32_t row;
  uint16_t col;
  std::optional<std::string_view> value;
  if (!arg(args, 0, row) || !arg(args, 1, col) || !arg(args, 2, value)) return nullptr;
  return new_cell(writing(self, [&](SheetRecord& s) { return cell(s, {row, col}, value); }));
}

// The cell's text is copied out under the read lock, so to_py works on a string the sheet no
// longer guards.
PyObject* get_value_cell_method(PyObject* self, const Args& args) {
  uint32_t row;
  uint16_t col;
  if (!arg(args, 0, row) || !arg(args, 1, col)) return nullptr;
  return to_py(reading(self, [&](const SheetRecord& s) { return get_value_cell(s, {row, col}); }));
}

// Number selects the converted type: uint16_t for delete_cols and uint32_t for delete_rows. Both
// arguments are converted before the write lock is taken, so a bad argument never reaches Delete.
template <class Number, void (*Delete)(SheetRecord&, Number, Number)>
PyObject* delete_method(PyObject* self, const Args& args) {
  Number idx, amount;
  if (!arg(args, 0, idx) || !arg(args, 1, amount)) return nullptr;
  writing(self, [&](SheetRecord& s) { Delete(s, idx, amount); });
  Py_RETURN_NONE;
}

// ---- Merged ranges and comments -------------------------------------------------------

PyObject* get_merge_cells(PyObject* self) {
  return merged_ranges_list(reading(self, [](const SheetRecord& s) { return s.merge_cells; }));
}

// The four fields are converted in signature order, and the first failure stops before any lock is
// taken. The member is registered with Use::Exclusive.
PyObject* add_merge_cells_method(PyObject* self, const Args& args) {
  MergedRange range;
  if (!arg(args, 0, range.start_row) || !arg(args, 1, range.end_row) || !arg(args, 2, range.start_col) ||
      !arg(args, 3, range.end_col))
    return nullptr;
  writing(self, [&](SheetRecord& s) { add_merge_cells(s, range); });
  Py_RETURN_NONE;
}

PyObject* add_comment_method(PyObject* self, const Args& args) {
  uint32_t row;
  uint16_t col;
  std::string text, author;
  if (!arg(args, 0, row) || !arg(args, 1, col) || !arg(args, 2, text) || !arg(args, 3, author)) return nullptr;
  // The comment handle is made before the lock, so the allocation and the string moves happen
  // outside the critical section.
  CommentHandle comment = CommentHandle::make(CommentRecord{std::move(text), std::move(author), {row, col}});
  writing(self, [&](SheetRecord& s) { add_comment(s, std::move(comment)); });
  Py_RETURN_NONE;
}

PyObject* get_comments(PyObject* self) {
  // The vector of comment handles is copied under the read lock and wrapped after release.
  auto comments = reading(self, [](const SheetRecord& s) { return s.comments; });
  return to_list(comments, [](const CommentHandle& c) { return new_comment(c); });
}

// ---- Dimensions -----------------------------------------------------------------------

template <class Number, class Value, void (*Set)(SheetRecord&, Number, Value)>
PyObject* set_dimension(PyObject* self, const Args& args) {
  // Number is uint32_t for rows and uint16_t for columns, and Value is double or bool, matching
  // the Set function given as the template argument.
  Number number;
  Value val;
  if (!arg(args, 0, number) || !arg(args, 1, val)) return nullptr;
  writing(self, [&](SheetRecord& s) { Set(s, number, val); });
  Py_RETURN_NONE;
}

// This is the read counterpart of set_dimension: Get runs under the read lock, and its double or
// bool result is converted after release.
template <class Number, class Value, Value (*Get)(const SheetRecord&, Number)>
PyObject* get_dimension(PyObject* self, const Args& args) {
  Number number;
  if (!arg(args, 0, number)) return nullptr;
  return to_py(reading(self, [&](const SheetRecord& s) { return Get(s, number); }));
}

// The entries are in registration order. name is the only property with a setter, sheet_state
// changes only through set_sheet_state, and the search members come from the shared surface
// through sheet_search_method.
const Member members[] = {
    property("name", get_name, set_name),
    property("sheet_state", get_sheet_state),
    method("set_sheet_state($self, state)", set_sheet_state),
    property("max_row", get_max_row),
    property("max_column", get_max_column),
    property("cells", get_cells),
    property("merge_cells", get_merge_cells),
    method("add_merge_cells($self, start_row, end_row, start_col, end_col)", add_merge_cells_method, Use::Exclusive),
    method("add_comment($self, row, col, text, author)", add_comment_method, Use::Exclusive),
    property("comments", get_comments),
    method("cell($self, row, col, value=None)", cell_method),
    method("get_value_cell($self, row, col)", get_value_cell_method),
    method("delete_cols($self, idx, amount)", delete_method<uint16_t, delete_cols>),
    method("delete_rows($self, idx, amount)", delete_method<uint32_t, delete_rows>),
    method("set_height_row($self, row_num, val)", set_dimension<uint32_t, double, set_height_row>),
    method("set_hidden_row($self, row_num, val)", set_dimension<uint32_t, bool, set_hidden_row>),
    method("set_width_column($self, col_num, val)", set_dimension<uint16_t, double, set_width_column>),
    method("set_hidden_column($self, col_num, val)", set_dimension<uint16_t, bool, set_hidden_column>),
    sheet_search_method<surface::GetCellsByRange>(),
    method("get_height_by_row($self, row_num)", get_dimension<uint32_t, double, height_of_row>),
    method("get_hidden_by_row($self, row_num)", get_dimension<uint32_t, bool, is_row_hidden>),
    method("get_width_by_column($self, col_num)", get_dimension<uint16_t, double, width_of_column>),
    method("get_hidden_by_column($self, col_num)", get_dimension<uint16_t, bool, is_column_hidden>),
    sheet_search_method<surface::FindCellByRegex>(),
    sheet_search_method<surface::FindCellByStr>(),
    sheet_search_method<surface::FindCellByLetter>(),
    sheet_search_method<surface::FindCellsByRegex>(),
    sheet_search_method<surface::FindCellsByStr>(),
    sheet_search_method<surface::FindCellsForRowsByRegex>(),
    sheet_search_method<surface::FindCellsForColsByRegex>(),
    sheet_search_method<surface::FindCellsMultiRegex>(),
    sheet_search_method<surface::FindCellsBetweenRegex>(),
    sheet_search_method<surface::FindCellsRangeRows>(),
    sheet_search_method<surface::FindCellsRangeCols>(),
    sheet_search_method<surface::FindValueByCoords>(),
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<SheetHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(sheet_repr)},
};

PyTypeObject* sheet_class = nullptr;

}  // namespace

// class_once fills sheet_class on the first call and returns that same type on every later call.
PyTypeObject* SheetClass::type() {
  return class_once(sheet_class, [] {
    return create_class({"pelorix.Sheet", sizeof(SheetObject), 0, nullptr, members, slots});
  });
}

}  // namespace pelorix::py
