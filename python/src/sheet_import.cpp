#include "sheet_import.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "attribute_locations.h"
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/thread_end.h"
#include "pelorix/base/record_arena.h"
#include "pelorix/snapshot.h"
#include "binding/ref.h"

namespace pelorix::py {
namespace {

enum Field { kName, kSheetState, kMergeCells, kCells, kRow, kColumn, kValue, kFormula, kDataType, kFieldCount };

// The field names, interned once and kept for the process: attribute lookups and
// dict probes with them reuse the cached hash and compare by identity. Filled by
// intern_field_keys before the first read, with the interpreter lock held.
PyObject* field_keys[kFieldCount] = {};

bool intern_field_keys() {
  static constexpr const char* names[kFieldCount] = {
      "name", "sheet_state", "merge_cells", "cells", "row", "column", "value", "formula", "data_type"};
  for (int i = 0; i < kFieldCount; ++i) {
    if (!field_keys[i] && !(field_keys[i] = PyUnicode_InternFromString(names[i]))) return false;
  }
  return true;
}

PyObject* field_key(Field field) { return field_keys[field]; }

// A field by key for dicts (and subclasses, through their own subscription), by
// attribute otherwise. New reference, or nullptr with the error set.
PyObject* read_key(PyObject* obj, PyObject* key) {
  if (PyDict_CheckExact(obj)) {
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(obj, key, &value) == 0) PyErr_SetObject(PyExc_KeyError, key);
    return value;
  }
  return PyObject_GetItem(obj, key);
}

// Report code may run here (properties, __getitem__), the commonest place for the
// interpreter to end a daemon thread at exit: see park_if_ended.
PyObject* read_field(PyObject* obj, Field field) {
  return park_if_ended([&]() -> PyObject* {
    PyObject* key = field_key(field);
    return PyDict_Check(obj) ? read_key(obj, key) : PyObject_GetAttr(obj, key);
  });
}

// Reads one field and converts it; `holder` keeps the object alive for views into it.
template <class T>
bool read_as(PyObject* obj, Field field, Ref& holder, T& out) {
  holder.reset(read_field(obj, field));
  return holder && extract(holder.get(), out);
}

// The fields of one cell, converted. The texts view strs that a caller keeps alive.
struct CellFieldValues {
  uint32_t row = 0;
  uint16_t column = 0;
  std::optional<std::string_view> value, formula;
  std::string_view data_type;
};

// Exact ints and strs (None too where allowed), converted without running any code
// or raising: false leaves the field to extract(), which converts it or words why not.
template <class T>
bool plain_field(PyObject* obj, T& out) {
  if (!PyLong_CheckExact(obj) || !PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(obj))) return false;
  const Py_ssize_t v = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(obj));
  if (v < 0 || static_cast<std::size_t>(v) > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(v);
  return true;
}
template <>
bool plain_field(PyObject* obj, std::string_view& out) {
  if (!PyUnicode_Check(obj)) return false;
  if (PyUnicode_IS_COMPACT_ASCII(obj)) {
    out = {static_cast<const char*>(PyUnicode_DATA(obj)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(obj))};
    return true;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);  // runs no code; may fail (lone surrogates)
  if (!data) {
    PyErr_Clear();
    return false;
  }
  out = {data, static_cast<std::size_t>(size)};
  return true;
}
template <>
bool plain_field(PyObject* obj, std::optional<std::string_view>& out) {
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  return plain_field(obj, out.emplace());
}

// The five fields of cell objects: attributes through the locations learnt for the
// objects' types (the same reads as PyObject_GetAttr, see AttributeLocations), keys
// of dicts.
class CellFields {
 public:
  CellFields() : attributes_(names()), keys_(names()) {}

  // The common cell at the cost of five loads: an object of a known plain class, or
  // an exact dict of str keys, whose fields are exact ints and strs. No code runs and
  // no reference is taken, so the views stay valid until the caller next runs code.
  // False, with nothing raised, for any other cell (read() then reads it). Learning
  // the places of a type not seen yet may run code (see AttributeLocations), which
  // may drop the cell: Known leaves such a cell to the caller, which asks again with
  // Allowed once it holds the cell.
  enum class Learning { Known, Allowed };
  bool read_plain(PyObject* obj, CellFieldValues& out, Learning learning) {
    std::array<PyObject*, 5> v;
    const bool found = PyDict_Check(obj) ? keys_.read_direct(obj, v)
                                         : attributes_.read_direct(obj, v, learning == Learning::Allowed);
    return found && plain_field(v[0], out.row) &&
           plain_field(v[1], out.column) && plain_field(v[2], out.value) && plain_field(v[3], out.formula) &&
           plain_field(v[4], out.data_type);
  }

  // Any cell, field by field in the fixed order (row, column, value, formula,
  // data_type), so that the first bad field is the one reported. `held` keeps the
  // field objects the views point into.
  bool read(PyObject* obj, CellFieldValues& out, std::array<Ref, 5>& held) {
    return read_as(obj, kRow, held[0], out.row) && read_as(obj, kColumn, held[1], out.column) &&
           read_as(obj, kValue, held[2], out.value) && read_as(obj, kFormula, held[3], out.formula) &&
           read_as(obj, kDataType, held[4], out.data_type);
  }

  // Asks for the cache lines that reading the fields of `obj` will touch (a hint).
  void prefetch_values(PyObject* obj) const {
    if (PyDict_CheckExact(obj)) {
      // A dict of five keys: its table's header, indices and entries in three lines.
      const char* table = reinterpret_cast<const char*>(reinterpret_cast<PyDictObject*>(obj)->ma_keys);
      for (int line = 0; line < 3; ++line) __builtin_prefetch(table + 64 * line);
    } else {
      attributes_.prefetch_values(obj);
    }
  }

 private:
  template <class T>
  bool read_as(PyObject* obj, Field field, Ref& holder, T& out) {
    // Report code may run here too (see read_field).
    holder.reset(park_if_ended([&]() -> PyObject* {
      return PyDict_Check(obj) ? read_key(obj, field_key(field)) : attributes_.get(obj, field - kRow);
    }));
    return holder && extract(holder.get(), out);
  }

  static std::array<PyObject*, 5> names() {
    return {field_key(kRow), field_key(kColumn), field_key(kValue), field_key(kFormula), field_key(kDataType)};
  }

  AttributeLocations<5> attributes_;
  KeyLocations<5> keys_;
};

// ---- merge_cells ----------------------------------------------------------------

// A sequence of exactly four signed 32-bit integers: rows keep their 32 bits as
// unsigned, columns keep their low 16 bits.
bool read_merged_range(PyObject* item, MergedRange& out) {
  if (!PySequence_Check(item)) {
    raise_wrong_type(item, "Sequence");
    return false;
  }
  const Py_ssize_t size = PySequence_Size(item);
  if (size < 0) return false;
  if (size != 4) {
    PyErr_Format(PyExc_ValueError, "expected a sequence of length 4 (got %zd)", size);
    return false;
  }
  int32_t v[4];
  for (Py_ssize_t i = 0; i < 4; ++i) {
    Ref number(PySequence_GetItem(item, i));
    if (!number || !extract(number.get(), v[i])) return false;
  }
  out.start_row = static_cast<uint32_t>(v[0]);
  out.end_row = static_cast<uint32_t>(v[1]);
  out.start_col = static_cast<uint16_t>(static_cast<uint32_t>(v[2]) & 0xFFFFu);
  out.end_col = static_cast<uint16_t>(static_cast<uint32_t>(v[3]) & 0xFFFFu);
  return true;
}

bool read_merge_cells(PyObject* obj, std::vector<MergedRange>& out) {
  if (obj == Py_None) return true;
  return for_each_in_sequence(
      obj, [&](std::size_t n) { out.reserve(n); },
      [&](PyObject* item) {
        MergedRange range;
        if (!read_merged_range(item, range)) return false;
        out.push_back(range);
        return true;
      });
}

// ---- cells ----------------------------------------------------------------------

// Value rule: None is Empty whatever the type; data type "s" keeps the text as it
// is; anything else goes through the same inference as a written cell.
CellValue cell_value(std::optional<std::string_view> text, std::string_view data_type, RecordArena* arena) {
  if (!text) return CellValue();
  if (data_type == "s") return CellValue::text(*text, arena);
  return infer_value(*text, arena);
}

// A new cell from its converted fields, its record and long text taken from `arena`,
// or from the heap without one.
CellHandle make_cell(const CellFieldValues& f, RecordArena* arena) {
  const Coordinate at{f.row, f.column};
  CellValue value = cell_value(f.value, f.data_type, arena);
  return CellHandle::make_in(arena, at, std::move(value), f.data_type, f.formula);
}

// The cells read so far, in list order, and whether their coordinates kept rising
// (as report code usually writes them), which saves sealing a sort.
class ImportedCells {
 public:
  // Records of small sheets come from the heap: an arena's last chunk, partly used,
  // would outweigh them.
  static constexpr std::size_t kFewestForArena = 4096;

  explicit ImportedCells(std::size_t expected) : use_arena_(expected >= kFewestForArena) { made_.reserve(expected); }

  // A new cell from its converted fields.
  void add(const CellFieldValues& f) {
    made_.push_back(make_cell(f, use_arena_ ? &arena_ : nullptr));
    const uint64_t key = Coordinate{f.row, f.column}.key();
    in_order_ = in_order_ && (made_.size() == 1 || key > last_key_);
    last_key_ = key;
  }

  // Seals `record` with the cells (see seal_snapshot).
  void seal_into(SheetRecord& record) { seal_snapshot(record, std::move(made_), in_order_); }

 private:
  const bool use_arena_;
  RecordArena arena_;
  std::vector<CellHandle> made_;
  uint64_t last_key_ = 0;
  bool in_order_ = true;
};

// A plain cell, read in place: made at once, while its fields are in the cache.
bool add_cell(const CellFieldValues& f, ImportedCells& cells) noexcept {
  return guarded([&] {
    cells.add(f);
    return true;
  });
}

// Any cell, field by field, holding its field objects while it is made.
bool read_other_cell(PyObject* item, CellFields& fields, ImportedCells& cells) noexcept {
  return guarded([&] {
    CellFieldValues f;
    std::array<Ref, 5> held;
    if (!fields.read(item, f, held)) return false;
    cells.add(f);
    return true;
  });
}

constexpr Py_ssize_t kAhead = 4;

// Walks the list under its critical section, up to the shorter of its length now
// and its length when the cells were sized (cell objects may run code that shrinks
// it). A cell's fields are read without references only while no code can run:
// learning a new type or reading a cell field by field holds the cell first.
bool read_cells(PyObject* list, ImportedCells& cells) {
  const Py_ssize_t initial = PyList_GET_SIZE(list);
  bool ok = true;
  CellFields fields;
  Py_BEGIN_CRITICAL_SECTION(list);
  for (Py_ssize_t i = 0; ok && i < initial && i < PyList_GET_SIZE(list); ++i) {
    // Each cell costs cache misses on its object and on the objects of its fields:
    // fetched some cells ahead, they overlap instead of following one another.
    const Py_ssize_t size = PyList_GET_SIZE(list);
    if (i + 2 * kAhead < size) __builtin_prefetch(PyList_GET_ITEM(list, i + 2 * kAhead));
    if (i + kAhead < size) fields.prefetch_values(PyList_GET_ITEM(list, i + kAhead));
    PyObject* item = PyList_GET_ITEM(list, i);  // borrowed while no code runs
    CellFieldValues f;
    if (fields.read_plain(item, f, CellFields::Learning::Known)) {
      ok = add_cell(f, cells);
      continue;
    }
    Ref held(Py_NewRef(item));  // learning or reading fields may drop it from the list
    ok = fields.read_plain(item, f, CellFields::Learning::Allowed) ? add_cell(f, cells)
                                                                  : read_other_cell(item, fields, cells);
  }
  Py_END_CRITICAL_SECTION();
  return ok;
}

SheetHandle read_sheet(PyObject* obj) {
  Ref name_obj, state_obj, merges_obj;
  std::string name, sheet_state;
  if (!read_as(obj, kName, name_obj, name) || !read_as(obj, kSheetState, state_obj, sheet_state)) return {};
  merges_obj.reset(read_field(obj, kMergeCells));
  std::vector<MergedRange> merge_cells;
  if (!merges_obj || !read_merge_cells(merges_obj.get(), merge_cells)) return {};

  Ref list(PyObject_GetAttr(obj, field_key(kCells)));  // an attribute even on a dict
  if (!list) return {};
  if (!PyList_Check(list.get())) {
    raise_wrong_type(list.get(), "PyList");
    return {};
  }
  ImportedCells cells(static_cast<std::size_t>(PyList_GET_SIZE(list.get())));
  if (!read_cells(list.get(), cells)) return {};

  auto sheet = SheetHandle::make(std::move(name), std::move(sheet_state));
  auto record = sheet.write();  // not yet shared: the lock is uncontended
  record->merge_cells = std::move(merge_cells);
  cells.seal_into(*record);
  return sheet;
}

// Replaces the pending error by the internal error "conversion error: <type>: <message>",
// with the original as its cause.
void raise_conversion_error() {
  PyObject* cause = PyErr_GetRaisedException();
  PyObject* type_name = PyType_GetName(Py_TYPE(cause));
  PyObject* detail = type_name ? PyObject_Str(cause) : nullptr;
  PyObject* message = nullptr;
  if (detail) {
    message = PyUnicode_GetLength(detail) == 0
                  ? PyUnicode_FromFormat("conversion error: %U", type_name)
                  : PyUnicode_FromFormat("conversion error: %U: %U", type_name, detail);
  }
  Py_XDECREF(type_name);
  Py_XDECREF(detail);
  PyObject* type = message ? internal_error_type() : nullptr;
  if (!type) {
    Py_XDECREF(message);
    Py_DECREF(cause);
    return;  // the error of building the message is pending instead
  }
  PyErr_SetObject(type, message);
  Py_DECREF(message);
  PyObject* error = PyErr_GetRaisedException();
  PyException_SetCause(error, cause);  // steals `cause`
  PyErr_SetRaisedException(error);
}

}  // namespace

SheetHandle import_sheet(PyObject* sheet) {
  SheetHandle handle;
  try {
    if (intern_field_keys()) handle = read_sheet(sheet);
  } catch (...) {
    raise_from_current_exception();
  }
  if (!handle) raise_conversion_error();
  return handle;
}

}  // namespace pelorix::py
