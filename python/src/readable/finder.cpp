// Finder, create_finder and the module-level searches over lists of readable cells.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/function.h"
#include "binding/gil.h"
#include "binding/module.h"
#include "binding/object.h"
#include "classes.h"
#include "pelorix/base/parallel.h"
#include "pelorix/search/pattern.h"
#include "readable/common.h"
#include "search_surface.h"
#include "sheet_import.h"

namespace pelorix::py {
namespace {

// ---- Finder -------------------------------------------------------------------------

using Sheets = std::vector<SheetHandle>;
using SheetList = FinderSheets;
using FinderObject = Wrapper<SheetList>;

// Imports the elements of `list` in order, up to the shorter of its length now and
// at the start. The list's critical section covers fetching each element only: the
// import itself runs Python code, which may change the list.
bool import_sheets(PyObject* list, Sheets& out) {
  const Py_ssize_t initial = PyList_GET_SIZE(list);
  out.reserve(static_cast<std::size_t>(initial));
  for (Py_ssize_t i = 0; i < initial; ++i) {
    PyObject* element = nullptr;
    Py_BEGIN_CRITICAL_SECTION(list);
    if (i < PyList_GET_SIZE(list)) element = Py_NewRef(PyList_GET_ITEM(list, i));
    Py_END_CRITICAL_SECTION();
    if (!element) break;
    Ref owned(element);
    SheetHandle sheet = import_sheet(element);
    if (!sheet) return false;
    out.push_back(std::move(sheet));
  }
  return true;
}

enum class Assembly { Attached, Detached };

// Converts `sheets`, imports every sheet, then builds the finder of `type`.
PyObject* new_finder(PyTypeObject* type, const Args& args, Assembly assembly) {
  if (!type) return nullptr;  // the class could not be created: its error is set
  ListArg sheets;
  if (!arg(args, 0, sheets)) return nullptr;
  Sheets imported;
  if (!import_sheets(sheets.list, imported)) return nullptr;
  auto assemble = [&] { return SheetList::make(std::move(imported)); };
  SheetList list = assembly == Assembly::Detached ? without_gil(assemble) : assemble();
  return wrap(type, std::move(list));
}

PyObject* finder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const Signature* sig = new Signature("__new__(sheets)", "Finder");
  return with_parsed_tuple_args(*sig, args, kwargs, [&](const Args& a) {
    return guarded([&] { return new_finder(type, a, Assembly::Attached); });
  });
}

const SheetList& sheets_of(PyObject* self) { return handle_of<SheetList>(self); }

PyObject* sheet_or_none(const std::optional<SheetHandle>& sheet) {
  return sheet ? new_readable_sheet(*sheet) : Py_NewRef(Py_None);
}

PyObject* sheets(PyObject* self) {
  Sheets copy = *sheets_of(self).read();
  return to_list(copy, new_readable_sheet);
}

PyObject* get_sheet_index(PyObject* self, const Args& args) {
  int32_t idx;
  if (!arg(args, 0, idx)) return nullptr;
  std::optional<SheetHandle> found;
  {
    auto list = sheets_of(self).read();
    if (idx >= 0 && static_cast<std::size_t>(idx) < list->size()) found = (*list)[static_cast<std::size_t>(idx)];
  }
  return sheet_or_none(found);
}

bool name_in(const SheetHandle& sheet, const std::vector<std::string>& names) {
  auto record = sheet.read();
  return std::find(names.begin(), names.end(), record->name) != names.end();
}

// The sheets whose name is (or, with `listed` false, is not) one of `name_list`, in
// finder order. Runs on the pool while this thread waits, attached.
template <bool listed>
PyObject* sheets_by_names(PyObject* self, const Args& args) {
  std::vector<std::string> names;  // owned: a sequence may hand out fresh strings
  if (!arg(args, 0, names)) return nullptr;
  Sheets kept;
  {
    auto list = sheets_of(self).read();
    for (std::size_t i : parallel_filter(list->size(), [&](std::size_t i) {
           return name_in((*list)[i], names) == listed;
         })) {
      kept.push_back((*list)[i]);
    }
  }
  return to_list(kept, new_readable_sheet);
}

// The sheet with the lowest position whose record satisfies `match`, or None.
template <class Match>
PyObject* first_sheet(PyObject* self, Match&& match) {
  std::optional<SheetHandle> found;
  {
    auto list = sheets_of(self).read();
    auto at = parallel_find_first(list->size(), [&](std::size_t i) { return match(*(*list)[i].read()); });
    if (at) found = (*list)[*at];
  }
  return sheet_or_none(found);
}

PyObject* find_sheet_by_name(PyObject* self, const Args& args) {
  std::string_view name;
  if (!arg(args, 0, name)) return nullptr;
  return first_sheet(self, [&](const SheetRecord& s) { return s.name == name; });
}

// The pattern is used as written. A pattern that does not compile reaches `guarded`
// as PatternError and so becomes the internal error carrying the engine's message.
PyObject* find_sheet_by_regex(PyObject* self, const Args& args) {
  std::string_view pattern;
  if (!arg(args, 0, pattern)) return nullptr;
  const search::Regex regex(pattern);
  return first_sheet(self, [&](const SheetRecord& s) { return regex.search(s.name); });
}

const Member finder_members[] = {
    property("sheets", sheets),
    method("get_sheet_index($self, idx)", get_sheet_index),
    method("get_sheets_without_names($self, name_list)", sheets_by_names<false>),
    method("get_sheets_with_names($self, name_list)", sheets_by_names<true>),
    method("find_sheet_by_name($self, name)", find_sheet_by_name),
    method("find_sheet_by_regex($self, pattern)", find_sheet_by_regex),
};

PyObject* finder_repr(PyObject* self) {
  return guarded([&] {
    std::string text(class_name(self));
    text += ", sheets: " + std::to_string(sheets_of(self).read()->size());
    return to_py(text);
  });
}

PyType_Slot finder_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(finder_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<SheetList>)},
    {Py_tp_repr, reinterpret_cast<void*>(finder_repr)},
};

PyTypeObject* finder_class = nullptr;

// ---- Module-level functions -----------------------------------------------------------

PyObject* create_finder(const Args& args) { return new_finder(FinderClass::type(), args, Assembly::Detached); }

// The `cells` argument: any sequence but str whose elements are all ReadableCell
// objects, in the given order, duplicates included. Each object is held (a plain
// reference count, not the handle's atomic one) until the call returns, so the
// search reads the handles inside the objects.
class ReadableCells {
 public:
  ReadableCells() = default;
  ReadableCells(const ReadableCells&) = delete;
  ReadableCells& operator=(const ReadableCells&) = delete;
  ~ReadableCells() {  // with the interpreter lock held, like every conversion
    for (PyObject* object : objects_) Py_DECREF(object);
  }
  void reserve(std::size_t n) {
    objects_.reserve(n);
    handles_.reserve(n);
  }
  void add(PyObject* cell) {
    objects_.push_back(cell);  // may throw: the reference is taken after
    Py_INCREF(cell);
    handles_.push_back(&handle_of<CellHandle>(cell));
  }
  search::sealed_cells::Cells cells() const { return handles_; }

 private:
  std::vector<PyObject*> objects_;
  std::vector<const CellHandle*> handles_;
};

bool take_readable_cell(PyObject* item, PyTypeObject* type, ReadableCells& out) {
  if (!PyObject_TypeCheck(item, type)) {
    raise_wrong_type(item, ReadableCellClass::name);
    return false;
  }
  UseGuard use(item, Use::Shared);
  if (!use) return false;
  out.add(item);
  return true;
}

bool extract(PyObject* obj, ReadableCells& out) {
  PyTypeObject* type = ReadableCellClass::type();
  if (!type) return false;
  // A plain list or tuple (what `cells` getters and slices give) is walked by index:
  // the same items in the same order as its iterator, without an iterator's cost.
  // Nothing run here can change it: the checks call no Python code.
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
    out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(obj)));
    bool ok = true;
    Py_BEGIN_CRITICAL_SECTION(obj);
    try {  // nothing may leave the critical section but by its end
      PyObject** items = PySequence_Fast_ITEMS(obj);
      const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj);
      for (Py_ssize_t i = 0; ok && i < n; ++i) ok = take_readable_cell(items[i], type, out);
    } catch (...) {
      raise_from_current_exception();
      ok = false;
    }
    Py_END_CRITICAL_SECTION();
    return ok;
  }
  return for_each_in_sequence(
      obj, [&](std::size_t n) { out.reserve(n); },
      [&](PyObject* item) { return take_readable_cell(item, type, out); });
}

// Runs `search` detached over the cells in the given order and wraps its result.
// Readable cells belong to sealed snapshots: they are read without their locks.
template <class F>
PyObject* over_list(const ReadableCells& cells, F&& search) {
  return detached_search([&] { return search(cells.cells()); });
}

// The function for the search operation `Op` of the surface: its arguments, then
// `cells`, converted in that order.
template <class Op>
PyObject* over_cells_function(const Args& args) {
  constexpr auto function = Op::on_cells;
  return surface::with_arguments<function>(args, [&](const auto& call) -> PyObject* {
    ReadableCells cells;
    if (!arg(args, surface::parameter_count<function>, cells)) return nullptr;
    return over_list(cells, call);
  });
}

// Adds the function `Impl` under the name its text signature begins with. Each
// function needs an Impl of its own: the signature is stored per Impl.
// Adds the module functions of the surface's operations `Ops`, in order.
template <class... Ops>
bool add_search_functions(PyObject* readable, PyObject* module_name, bool (*add)(PyObject*, const char*, PyObject*)) {
  return (add_function<over_cells_function<Ops>>(readable, module_name, Ops::function_signature, add) && ...);
}

}  // namespace

PyObject* new_finder_object(FinderSheets sheets) {
  PyTypeObject* type = FinderClass::type();
  return type ? wrap(type, std::move(sheets)) : nullptr;
}

PyTypeObject* FinderClass::type() {
  return class_once(finder_class, [] {
    return create_class({"pelorix.readable.Finder", sizeof(FinderObject), 0, "Finder(sheets)\n--\n\n",
                         finder_members, finder_slots});
  });
}

bool add_readable_functions(PyObject* readable, bool (*add)(PyObject*, const char*, PyObject*)) {
  PyObject* name = PyModule_GetNameObject(readable);
  if (!name) return false;
  using namespace surface;
  const bool ok = add_function<create_finder>(readable, name, "create_finder(sheets)", add) &&
                  add_search_functions<FindCellByCoords, FindValueByCoords, FindCellByRegex, FindCellByStr,
                                       FindCellByLetter, FindCellsByRegex, FindCellsByStr, FindCellsForRowsByRegex,
                                       FindCellsForColsByRegex, FindCellsMultiRegex, FindCellsBetweenRegex,
                                       FindCellsRangeRows, FindCellsRangeCols, FindValuesByColRows,
                                       FindValuesByRowCols>(readable, name, add);
  Py_DECREF(name);
  return ok;
}

}  // namespace pelorix::py
