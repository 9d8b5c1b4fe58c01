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
#include "search_surface.h"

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

PyObject* get_value_cell(PyObject* self, const Args& args) {
  uint32_t row;
  uint16_t col;
  if (!arg(args, 0, row) || !arg(args, 1, col)) return nullptr;
  // The one member that stays attached: a single lookup costs less than detaching.
  std::string text = pelorix::get_value_cell(*sheet_of(self).read(), {row, col});
  return to_py(text);
}

// The member for the search operation `Op` of the surface: its core function runs
// detached, over the snapshot's index or its record, whichever it takes.
template <auto function>
PyObject* snapshot_search(PyObject* self, const Args& args) {
  return surface::with_arguments<function>(args, [&](const auto& call) {
    if constexpr (std::is_same_v<surface::InputOf<function>, SnapshotIndex>) {
      return over_cells(self, call);
    } else {
      return on_sheet(self, call);
    }
  });
}

template <class Op>
constexpr Member search_method() {
  return method(Op::method_signature, snapshot_search<Op::on_snapshot>);
}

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
    search_method<surface::GetCellsByRange>(),
    search_method<surface::FindCellByRegex>(),
    search_method<surface::FindCellByStr>(),
    search_method<surface::FindCellByCoords>(),
    search_method<surface::FindCellByLetter>(),
    search_method<surface::FindCellsByRegex>(),
    search_method<surface::FindCellsByStr>(),
    search_method<surface::FindCellsForRowsByRegex>(),
    search_method<surface::FindCellsForColsByRegex>(),
    search_method<surface::FindCellsMultiRegex>(),
    search_method<surface::FindCellsBetweenRegex>(),
    search_method<surface::FindCellsRangeRows>(),
    search_method<surface::FindCellsRangeCols>(),
    search_method<surface::FindValuesByColRows>(),
    search_method<surface::FindValuesByRowCols>(),
    search_method<surface::FindValueByCoords>(),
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
