// Book: the workbook that report code builds.
#include "binding/object.h"
#include "book_ops.h"
#include "classes.h"

namespace pelorix::py {
namespace {

using BookObject = Wrapper<BookHandle>;

PyObject* book_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Built on the first call and kept; with no parameters, Book(1) fails with "Book.__new__() takes
  // 0 positional arguments but 1 was given".
  static const Signature* sig = new Signature("__new__()", "Book");
  return with_parsed_tuple_args(*sig, args, kwargs, [&](const Args&) {
    // wrap gives the new object a fresh book record and a borrow count of zero.
    return guarded([&] { return wrap(type, BookHandle::make()); });
  });
}

PyObject* book_repr(PyObject* self) {
  return guarded([&] { return book_repr_text("Book", handle_of<BookHandle>(self)); });
}

// Each member forwards to the book operations shared with Service; only the handle is read from
// self.
PyObject* sheets(PyObject* self) { return book_sheets(handle_of<BookHandle>(self)); }
PyObject* add_sheet(PyObject* self, const Args& a) { return book_add_sheet(handle_of<BookHandle>(self), a); }
PyObject* copy_sheet(PyObject* self, const Args& a) { return book_copy_sheet(handle_of<BookHandle>(self), a); }
PyObject* get_sheet_index(PyObject* self, const Args& a) {
  return book_get_sheet_index(handle_of<BookHandle>(self), a);
}
PyObject* get_sheet_name(PyObject* self, const Args& a) {
  return book_get_sheet_name(handle_of<BookHandle>(self), a);
}
PyObject* to_json(PyObject* self, const Args&) { return book_to_json(handle_of<BookHandle>(self)); }
PyObject* to_dict(PyObject* self, const Args&) { return book_to_dict(handle_of<BookHandle>(self)); }

// Descriptors are created in this order; "sheets" has no setter, so it is read-only.
const Member members[] = {
    property("sheets", sheets),
    method("add_sheet($self, name, sheet_state=\"visible\")", add_sheet),
    method("copy_sheet($self, sheet)", copy_sheet),
    method("get_sheet_index($self, idx)", get_sheet_index),
    method("get_sheet_name($self, name)", get_sheet_name),
    method("to_json($self)", to_json),
    method("to_dict($self)", to_dict),
};

// dealloc_wrapper destroys the handle, frees the object and drops its reference to the class.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(book_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapper<BookHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(book_repr)},
};

// Stays nullptr until BookClass::type first creates the class.
PyTypeObject* book_class = nullptr;

}  // namespace

PyTypeObject* BookClass::type() {
  return class_once(book_class, [] {
    // Flags 0 make Book neither subclassable nor collector-tracked; the doc gives the interpreter
    // the "Book()" signature.
    return create_class({"pelorix.Book", sizeof(BookObject), 0, "Book()\n--\n\n", members, slots});
  });
}

}  // namespace pelorix::py
