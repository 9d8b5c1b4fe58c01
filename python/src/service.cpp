// Service: the base class of report services. It keeps the connection object that
// the subclass was given and owns a book of its own.
#include "binding/object.h"
#include "book_ops.h"
#include "classes.h"

namespace pelorix::py {
namespace {

// The instance layout puts ObjectBase first, so as_service can cast any Service or subclass
// instance. conn_db is an owned reference that only service_clear empties. book lives in raw
// memory from tp_alloc, so service_new constructs it in place and service_dealloc destroys it by
// hand.
struct ServiceObject : ObjectBase {
  PyObject* conn_db;
  BookHandle book;
};

ServiceObject* as_service(PyObject* self) { return reinterpret_cast<ServiceObject*>(self); }
const BookHandle& book_of(PyObject* self) { return as_service(self)->book; }

// The book is made before the allocation, so an exception from BookHandle::make reaches guarded
// before any object exists. If tp_alloc then fails, the local book is destroyed normally.
PyObject* service_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const Signature* sig = new Signature("__new__(conn_db)", "Service");
  return with_parsed_tuple_args(*sig, args, kwargs, [&](const Args& a) {
    return guarded([&]() -> PyObject* {
      BookHandle book = BookHandle::make();
      PyObject* self = type->tp_alloc(type, 0);  // the subclass's own allocator and layout
      if (!self) return nullptr;
      ServiceObject* s = as_service(self);
      s->borrow = 0;
      s->conn_db = Py_NewRef(a[0]);
      // tp_alloc runs no C++ constructor, so the handle is built with placement new and the local
      // book is moved in.
      new (&s->book) BookHandle(std::move(book));
      return self;
    });
  });
}

// The collector is shown conn_db and the heap type that each instance holds a reference to. The
// book is not visited, so only conn_db can take part in a cycle.
int service_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(as_service(self)->conn_db);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// Clearing leaves conn_db null and the book untouched, so repr and the book methods still work on
// a cleared service, and the _conn_db getter then returns None.
int service_clear(PyObject* self) {
  Py_CLEAR(as_service(self)->conn_db);
  return 0;
}

// The type is saved first because Py_TYPE(self) cannot be read after tp_free. The object is
// untracked before its fields are torn down. The book's destructor mirrors the placement new in
// service_new. The type reference is dropped last.
void service_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  service_clear(self);
  as_service(self)->book.~BookHandle();
  type->tp_free(self);
  Py_DECREF(type);
}

// The repr uses the qualified name of the instance's own type, so subclasses show their own name.
// The name is released whether or not the text is built.
PyObject* service_repr(PyObject* self) {
  PyObject* qualname = PyType_GetQualName(Py_TYPE(self));
  if (!qualname) return nullptr;
  PyObject* result = guarded([&]() -> PyObject* {
    Py_ssize_t size;
    const char* text = PyUnicode_AsUTF8AndSize(qualname, &size);
    if (!text) return nullptr;
    return book_repr_text(std::string_view(text, static_cast<std::size_t>(size)), book_of(self));
  });
  Py_DECREF(qualname);
  return result;
}

// None once the collector has cleared the reference (a service in a cycle).
PyObject* conn_db(PyObject* self) {
  PyObject* db = as_service(self)->conn_db;
  return Py_NewRef(db ? db : Py_None);
}

PyObject* summary_0(PyObject*, const Args& a) {
  ListArg sheets;
  if (!arg(a, 0, sheets)) return nullptr;
  if (!PyDict_Check(a.kwargs())) return raise_wrong_type(a.kwargs(), "PyDict");
  PyErr_SetString(PyExc_NotImplementedError, "Method 'summary_0' is not implemented");
  return nullptr;
}

PyObject* fmt_0(PyObject*, const Args& a) {
  if (!PyDict_Check(a.kwargs())) return raise_wrong_type(a.kwargs(), "PyDict");
  PyErr_SetString(PyExc_NotImplementedError, "Method 'fmt_0' is not implemented");
  return nullptr;
}

// The book members forward to the shared book helpers with this service's own book, and the Python
// arguments are passed through unconverted.
PyObject* sheets(PyObject* self) { return book_sheets(book_of(self)); }
PyObject* add_sheet(PyObject* self, const Args& a) { return book_add_sheet(book_of(self), a); }
PyObject* copy_sheet(PyObject* self, const Args& a) { return book_copy_sheet(book_of(self), a); }
PyObject* get_sheet_index(PyObject* self, const Args& a) { return book_get_sheet_index(book_of(self), a); }
PyObject* get_sheet_name(PyObject* self, const Args& a) { return book_get_sheet_name(book_of(self), a); }
PyObject* to_json(PyObject* self, const Args&) { return book_to_json(book_of(self)); }
PyObject* to_dict(PyObject* self, const Args&) { return book_to_dict(book_of(self)); }

const Member members[] = {
    property("_conn_db", conn_db),
    method("summary_0($self, sheets, /, **kwargs)", summary_0),
    method("_fmt_0($self, **kwargs)", fmt_0),
    property("_sheets", sheets),
    method("_add_sheet($self, name, sheet_state=\"visible\")", add_sheet),
    method("_copy_sheet($self, sheet)", copy_sheet),
    method("_get_sheet_index($self, idx)", get_sheet_index),
    method("_get_sheet_name($self, name)", get_sheet_name),
    method("to_json($self)", to_json),
    method("to_dict($self)", to_dict),
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(service_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(service_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(service_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(service_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(service_repr)},
};

PyTypeObject* service_class = nullptr;

}  // namespace

// The returned reference stays valid only while the service object is alive.
const BookHandle& service_book(PyObject* service) { return book_of(service); }

PyTypeObject* ServiceClass::type() {
  return class_once(service_class, [] {
    // BASETYPE lets Python code subclass Service. HAVE_GC is needed because conn_db can hold any
    // object, including the subclass instance itself, which would form a cycle that traverse and
    // clear let the collector break.
    return create_class({"pelorix.Service", sizeof(ServiceObject), Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
                         "Service(conn_db)\n--\n\n", members, slots});
  });
}

}  // namespace pelorix::py
