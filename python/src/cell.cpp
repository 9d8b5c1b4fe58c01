// Cell and Comment: the Python faces of a cell record and of a comment record.
// Getters copy under the record's read lock and build the Python object after it is
// released; setters convert first, so a conversion error leaves the record untouched.
#include <string>
#include <utility>

#include "binding/object.h"
#include "cell_getters.h"
#include "classes.h"

namespace pelorix::py {
namespace {

// ---- Cell ---------------------------------------------------------------------------

using CellObject = Wrapper<CellHandle>;

// The `value` getter and setter name their argument "value" in conversion errors.
constexpr std::string_view kValueArg = "value";

// The repr text is built by the shared cell getters with the "Cell" prefix.
PyObject* cell_repr(PyObject* self) { return cell_getters::repr(self, "Cell"); }

// Text setters: `value` must be a str.
template <void (CellRecord::*Set)(std::string_view)>
int set_text(PyObject* self, PyObject* value) {
  std::string_view text;
  // A failed conversion reports the argument as "value" and returns before the record is locked.
  if (!convert(value, kValueArg, text)) return -1;
  ((*handle_of<CellHandle>(self).write()).*Set)(text);
  return 0;
}

// infer_value turns the text into a typed CellValue before the write lock is taken, so the lock
// covers only the store.
int set_value(PyObject* self, PyObject* value) {
  std::string_view text;
  if (!convert(value, kValueArg, text)) return -1;
  CellValue inferred = infer_value(text);  // outside the cell's lock
  handle_of<CellHandle>(self).write()->set_value(std::move(inferred));
  return 0;
}

// The typed setting methods: convert `value` to T, store make(value).
template <class T, CellValue (*Make)(T)>
PyObject* set_typed(PyObject* self, const Args& args) {
  T value;
  // The first matched argument is converted to T, and Make runs before the lock, as in set_value.
  if (!arg(args, 0, value)) return nullptr;
  CellValue made = Make(value);
  handle_of<CellHandle>(self).write()->set_value(std::move(made));
  Py_RETURN_NONE;
}

// Gives set_typed a plain function of the shape CellValue(DateTime).
CellValue make_date_time(DateTime v) { return CellValue::date_time(v); }

// Joined in order: the properties, then cell_getters::kind_flags, then the typed setters;
// data_type, row, column and letter have no setter.
constexpr auto cell_members = member_list(std::array{
    property("row", cell_getters::row),
    property("column", cell_getters::column),
    property("letter", cell_getters::letter),
    property("value", cell_getters::value, set_value),
    property("formula", cell_getters::formula, set_text<&CellRecord::set_formula>),
    property("style", cell_getters::style, set_text<&CellRecord::set_style>),
    property("data_type", cell_getters::data_type),
    property("hidden_value", cell_getters::hidden_value, set_text<&CellRecord::set_hidden_value>),
}, cell_getters::kind_flags, std::array{
    method("set_value_number($self, value)", set_typed<double, &CellValue::number>),
    method("set_value_integer($self, value)", set_typed<int32_t, &CellValue::integer>),
    method("set_value_bool($self, value)", set_typed<bool, &CellValue::boolean>),
    method("set_value_datetime($self, value)", set_typed<DateTime, make_date_time>),
});

// One pool for every Cell object; it keeps at most 16 freed objects.
Recycled<CellHandle> recycled_cells;

// Cell is created with flags 0 and without GC, which Recycled requires.
void dealloc_cell(PyObject* obj) { recycled_cells.dealloc(obj); }

PyType_Slot cell_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_cell)},
    {Py_tp_repr, reinterpret_cast<void*>(cell_repr)},
};

// ---- Comment ------------------------------------------------------------------------

using CommentObject = Wrapper<CommentHandle>;

// The read lock lives only inside this function, so `read` must return a copy; the Python object
// is then built after the lock is released.
template <class Read>
auto read_comment(PyObject* self, Read&& read) {
  auto record = handle_of<CommentHandle>(self).read();
  return read(*record);
}

PyObject* get_author(PyObject* self) {
  return to_py(read_comment(self, [](const CommentRecord& c) { return c.author; }));
}
PyObject* get_text(PyObject* self) {
  return to_py(read_comment(self, [](const CommentRecord& c) { return c.text; }));
}
PyObject* get_coordinate(PyObject* self) {
  const Coordinate at = read_comment(self, [](const CommentRecord& c) { return c.coordinate; });  // one lock: a consistent pair
  // Builds a 2-tuple (row, column), for example (5, 2).
  return Py_BuildValue("(kH)", static_cast<unsigned long>(at.row), at.column);
}
PyObject* get_comment_row(PyObject* self) {
  return to_py(read_comment(self, [](const CommentRecord& c) { return c.coordinate.row; }));
}
PyObject* get_comment_column(PyObject* self) {
  return to_py(read_comment(self, [](const CommentRecord& c) { return c.coordinate.column; }));
}

template <std::string CommentRecord::*Field>
int set_comment_text(PyObject* self, PyObject* value) {
  std::string_view text;
  // Unlike Cell, the argument is named "val" in conversion errors.
  if (!convert(value, "val", text)) return -1;
  std::string copy(text);  // allocate outside the lock
  (*handle_of<CommentHandle>(self).write()).*Field = std::move(copy);
  return 0;
}

// Only author and text can be set; the coordinate and its parts are read-only.
const Member comment_members[] = {
    property("author", get_author, set_comment_text<&CommentRecord::author>),
    property("text", get_text, set_comment_text<&CommentRecord::text>),
    property("coordinate", get_coordinate),
    property("row", get_comment_row),
    property("column", get_comment_column),
};

// Comments are not recycled; dealloc_wrapper frees each one.
PyType_Slot comment_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<CommentHandle>)},
};

// Both stay nullptr until their class's type() first creates the class.
PyTypeObject* cell_class = nullptr;
PyTypeObject* comment_class = nullptr;

}  // namespace

PyTypeObject* CellClass::type() {
  return class_once(cell_class, [] {
    // Without a Py_tp_new slot, create_class's default refuses construction, so Cells come only
    // from new_cell.
    return create_class({"pelorix.Cell", sizeof(CellObject), 0, nullptr, cell_members, cell_slots});
  });
}

// Returns nullptr when the class cannot be created; otherwise it reuses a kept object when the
// pool has one.
PyObject* new_cell(CellHandle h) {
  PyTypeObject* type = CellClass::type();
  return type ? recycled_cells.wrap(type, std::move(h)) : nullptr;
}

PyTypeObject* CommentClass::type() {
  return class_once(comment_class, [] {
    // Comment has no constructor either, so Comment objects are made only by code that wraps a
    // CommentHandle.
    return create_class({"pelorix.Comment", sizeof(CommentObject), 0, nullptr, comment_members, comment_slots});
  });
}

}  // namespace pelorix::py
