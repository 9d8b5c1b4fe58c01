// ReadableSheet: the read-only face of a sheet snapshot. Every search but
// get_value_cell runs detached from the interpreter, under the sheet's read lock.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/convert.h"
#include "binding/object.h"
#include "classes.h"
#include "pelorix/search/snapshot_search.h"
#include "pelorix/snapshot.h"
#include "readable/common.h"

namespace pelorix::py {
namespace {

using ReadableSheetObject = Wrapper<SheetHandle>;

const SheetHandle& sheet_of(PyObject* self) { return handle_of<SheetHandle>(self); }

// The snapshot's index; every readable sheet was sealed by its import.
const SnapshotIndex& index_of(const SheetRecord& record) {
  const SnapshotIndex* index = snapshot_index(record);
  if (!index) throw std::logic_error("a readable sheet that was never sealed");
  return *index;
}

search::CellList cells_in_order(const SheetRecord& record) { return index_of(record).cells; }

// Runs `work(record)` detached, under the sheet's read lock, and wraps its result.
template <class F>
PyObject* on_sheet(PyObject* self, F&& work) {
  const SheetHandle& sheet = sheet_of(self);
  return detached_search([&] {
    auto record = sheet.read();
    return work(*record);
  });
}

// The same for the searches over the snapshot's index (its cells in sheet order and
// their texts, built when it was sealed).
template <class F>
PyObject* over_cells(PyObject* self, F&& search) {
  return on_sheet(self, [&](const SheetRecord& record) { return search(index_of(record)); });
}

// ---- Map lookups ------------------------------------------------------------------

PyObject* get_value_cell(PyObject* self, const Args& args) {
  uint32_t row;
  uint16_t col;
  if (!arg(args, 0, row) || !arg(args, 1, col)) return nullptr;
  // The one member that stays attached: a single lookup costs less than detaching.
  std::string text = pelorix::get_value_cell(*sheet_of(self).read(), {row, col});
  return to_py(text);
}

PyObject* find_cell_by_coords(PyObject* self, const Args& args) {
  uint32_t row;
  uint16_t col;
  if (!arg(args, 0, row) || !arg(args, 1, col)) return nullptr;
  return on_sheet(self, [&](const SheetRecord& s) { return cell_at(s, {row, col}); });
}

PyObject* find_value_by_coords(PyObject* self, const Args& args) {
  uint32_t row;
  uint16_t col;
  if (!arg(args, 0, row) || !arg(args, 1, col)) return nullptr;
  return on_sheet(self, [&](const SheetRecord& s) { return value_at(s, {row, col}); });
}

PyObject* get_cells_by_range(PyObject* self, const Args& args) {
  search::RangeBounds bounds;
  if (!arg(args, 0, bounds.start_row) || !arg(args, 1, bounds.end_row) || !arg(args, 2, bounds.start_col) ||
      !arg(args, 3, bounds.end_col)) {
    return nullptr;
  }
  return over_cells(self, [&](const SnapshotIndex& s) { return search::snapshot::get_cells_by_range(s, bounds); });
}

// ---- Searches over the cells in sheet order ----------------------------------------

// The searches taking one text argument.
template <auto operation>
PyObject* by_text(PyObject* self, const Args& args) {
  std::string_view text;
  if (!arg(args, 0, text)) return nullptr;
  return over_cells(self, [&](const SnapshotIndex& s) { return operation(s, text); });
}

// The searches taking two arguments of types A and B.
template <class A, class B, auto operation>
PyObject* by_two(PyObject* self, const Args& args) {
  A a;
  B b;
  if (!arg(args, 0, a) || !arg(args, 1, b)) return nullptr;
  return over_cells(self, [&](const SnapshotIndex& s) { return operation(s, a, b); });
}

using Text = std::string_view;

// Reads the record under its read lock; the Python object is made after the lock is
// released, from the copy `read` returns.
template <auto read>
PyObject* getter(PyObject* self) {
  auto result = [&] {
    auto record = sheet_of(self).read();
    return read(*record);
  }();
  if constexpr (std::is_same_v<decltype(result), search::CellList>) {
    return readable_result(std::move(result));
  } else if constexpr (std::is_same_v<decltype(result), std::vector<MergedRange>>) {
    return merged_ranges_list(result);
  } else {
    return to_py(result);
  }
}

const Member members[] = {
    property("name", getter<[](const SheetRecord& s) { return s.name; }>),
    property("sheet_state", getter<[](const SheetRecord& s) { return s.sheet_state; }>),
    property("max_row", getter<[](const SheetRecord& s) { return max_row(s); }>),
    property("max_column", getter<[](const SheetRecord& s) { return max_column(s); }>),
    // Sheet order, built once when the snapshot was sealed.
    property("cells", getter<[](const SheetRecord& s) { return cells_in_order(s); }>),
    property("merge_cells", getter<[](const SheetRecord& s) { return s.merge_cells; }>),
    method("get_value_cell($self, row, col)", get_value_cell),
    method("get_cells_by_range($self, start_row=None, end_row=None, start_col=None, end_col=None)",
           get_cells_by_range),
    method("find_cell_by_regex($self, regex)", by_text<search::snapshot::find_cell_by_regex>),
    // Literal containment, exactly as find_cell_by_regex (not trimmed equality).
    method("find_cell_by_str($self, value)", by_text<search::snapshot::find_cell_by_regex>),
    method("find_cell_by_coords($self, row, col)", find_cell_by_coords),
    method("find_cell_by_letter($self, letter)", by_text<search::snapshot::find_cell_by_letter>),
    method("find_cells_by_regex($self, regex)", by_text<search::snapshot::find_cells_by_regex>),
    method("find_cells_by_str($self, value)", by_text<search::snapshot::find_cells_by_str>),
    method("find_cells_for_rows_by_regex($self, regex, col_stop)",
           by_two<Text, uint16_t, search::snapshot::find_cells_for_rows_by_regex>),
    method("find_cells_for_cols_by_regex($self, regex, row_stop)",
           by_two<Text, uint32_t, search::snapshot::find_cells_for_cols_by_regex>),
    method("find_cells_multi_regex($self, before_regex, after_regex)",
           by_two<Text, Text, search::snapshot::find_cells_multi_regex>),
    method("find_cells_between_regex($self, before_regex, after_regex)",
           by_two<Text, Text, search::snapshot::find_cells_between_regex>),
    method("find_cells_range_rows($self, start_row, end_row)",
           by_two<uint32_t, uint32_t, search::snapshot::find_cells_range_rows>),
    method("find_cells_range_cols($self, start_col, end_col)",
           by_two<uint16_t, uint16_t, search::snapshot::find_cells_range_cols>),
    method("find_values_by_col_rows($self, col, rows)",
           by_two<uint16_t, std::vector<uint32_t>, search::snapshot::find_values_by_col_rows>),
    method("find_values_by_row_cols($self, row, cols)",
           by_two<uint32_t, std::vector<uint16_t>, search::snapshot::find_values_by_row_cols>),
    method("find_value_by_coords($self, row, col)", find_value_by_coords),
};

PyObject* readable_sheet_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    std::string text(class_name(self));
    {
      auto s = sheet_of(self).read();
      text += " (" + s->name + ") cells: " + std::to_string(cell_count(*s));
    }
    return to_py(text);
  });
}

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<SheetHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(readable_sheet_repr)},
};

PyTypeObject* readable_sheet_class = nullptr;

}  // namespace

PyTypeObject* ReadableSheetClass::type() {
  return class_once(readable_sheet_class, [] {
    return create_class({"pelorix.readable.ReadableSheet", sizeof(ReadableSheetObject), 0, nullptr, members, slots});
  });
}

}  // namespace pelorix::py
