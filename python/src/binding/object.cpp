/*
 * Builds the module's classes from a ClassSpec. create_class makes an immutable heap type,
 * supplies a tp_new that refuses construction unless the spec has one, and fills the class
 * dictionary in order. Methods get descriptors of a custom method type, and properties get getset
 * descriptors. A call obj.method(...) reaches method_call through vectorcall. It parses the
 * arguments, checks the receiver, takes a UseGuard in the member's mode, and runs the member under
 * guarded. Property access always takes a shared UseGuard. Member and Signature pointers are kept
 * for the life of the process.
 */
#include "binding/object.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pelorix::py {
namespace {

// ---- The method descriptor ------------------------------------------------------
//
// Methods are descriptors of our own rather than the interpreter's method
// descriptors, so that a method called through its class with a receiver of
// another type fails with the module's wrong-type message. The type carries
// Py_TPFLAGS_METHOD_DESCRIPTOR, so `obj.method(...)` is called without creating
// a bound method, exactly as for built-in methods.

struct MethodObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  // This points into the ClassSpec's members, which must outlive the class because the address is
  // kept.
  const Member* member;
  const Signature* signature;
  PyTypeObject* owner;  // borrowed: classes live for the process
  // An owned reference, released in method_dealloc.
  PyObject* qualname;
};

PyObject* method_call(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  auto* m = reinterpret_cast<MethodObject*>(callable);
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  // With METHOD_DESCRIPTOR the receiver arrives as args[0]. Calling Class.method() with no
  // arguments lands here.
  if (nargs < 1) {
    PyErr_Format(PyExc_TypeError, "unbound method %s() needs an argument",
                 m->signature->display_name().c_str());
    return nullptr;
  }
  PyObject* self = args[0];
  // The receiver is cut off before parsing, so the signature describes only the explicit
  // parameters.
  return with_parsed_args(*m->signature, args + 1, nargs - 1, kwnames, [&](const Args& parsed) -> PyObject* {
    // The callback receives already-parsed arguments, so the receiver is checked after the
    // arguments are parsed.
    if (!check_receiver(self, m->owner)) return nullptr;
    UseGuard use(self, m->member->use);
    if (!use) return nullptr;
    return guarded([&] { return m->member->method(self, parsed); });
  });
}

PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
  // Access through the class returns the descriptor itself; access through an instance binds it.
  if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, obj);
}

void method_dealloc(PyObject* self) {
  auto* m = reinterpret_cast<MethodObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(m->qualname);
  type->tp_free(self);
  // Instances of heap types hold a reference to their type, which is dropped after the memory is
  // freed.
  Py_DECREF(type);
}

PyObject* method_repr(PyObject* self) {
  auto* m = reinterpret_cast<MethodObject*>(self);
  return PyUnicode_FromFormat("<method '%s' of '%s' objects>", m->signature->name().c_str(), m->owner->tp_name);
}

// The interpreter's own split of "<name>(<params>)\n--\n\n<body>" for built-ins.
PyObject* method_doc(PyObject* self, void*) {
  auto* m = reinterpret_cast<MethodObject*>(self);
  const std::string& doc = m->signature->docstring();
  // Example: for "f(x)\n--\n\nAdds one" the body starts 5 characters after the marker, giving
  // "Adds one". If there is no marker or the body is empty, the result is None.
  auto body = doc.find("\n--\n\n");
  if (body == std::string::npos || body + 5 == doc.size()) Py_RETURN_NONE;
  return PyUnicode_FromString(doc.c_str() + body + 5);
}

PyObject* method_text_signature(PyObject* self, void*) {
  auto* m = reinterpret_cast<MethodObject*>(self);
  const std::string& doc = m->signature->docstring();
  auto open = doc.find('(');
  auto end = doc.find("\n--\n\n");
  // The text runs from the first "(" up to the marker, e.g. "(x)".
  return PyUnicode_FromStringAndSize(doc.c_str() + open, static_cast<Py_ssize_t>(end - open));
}

PyObject* method_name(PyObject* self, void*) {
  return PyUnicode_FromString(reinterpret_cast<MethodObject*>(self)->signature->name().c_str());
}

PyObject* method_qualname(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<MethodObject*>(self)->qualname);
}

PyObject* method_objclass(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<PyObject*>(reinterpret_cast<MethodObject*>(self)->owner));
}

PyGetSetDef method_getset[] = {
    {"__doc__", method_doc, nullptr, nullptr, nullptr},
    {"__text_signature__", method_text_signature, nullptr, nullptr, nullptr},
    {"__name__", method_name, nullptr, nullptr, nullptr},
    {"__qualname__", method_qualname, nullptr, nullptr, nullptr},
    {"__objclass__", method_objclass, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef method_members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(MethodObject, vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject* method_type() {
  static PyTypeObject* type = [] {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void*>(method_get)},
        {Py_tp_getset, method_getset},
        {Py_tp_members, method_members},
        {0, nullptr},
    };
    PyType_Spec spec = {
        "pelorix.method", sizeof(MethodObject), 0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
            Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  }();
  return type;
}

PyObject* new_method(const Member& member, PyTypeObject* owner) {
  PyTypeObject* type = method_type();
  if (!type) return nullptr;
  // The Signature is never freed, because the descriptor refers to it for the life of the process.
  auto* sig = new Signature(member.name_or_signature, class_name(owner));
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* m = reinterpret_cast<MethodObject*>(obj);
  m->vectorcall = method_call;
  m->member = &member;
  m->signature = sig;  // lives as long as the class: the whole process
  m->owner = owner;
  m->qualname = PyUnicode_FromString(sig->display_name().c_str());
  if (!m->qualname) {
    Py_DECREF(obj);
    return nullptr;
  }
  return obj;
}

// ---- Properties -----------------------------------------------------------------

PyObject* property_get(PyObject* self, void* closure) {
  auto* member = static_cast<const Member*>(closure);
  // Getters and setters always take shared use, whatever use the member declares.
  UseGuard use(self, Use::Shared);
  if (!use) return nullptr;
  return guarded([&] { return member->getter(self); });
}

int property_set(PyObject* self, PyObject* value, void* closure) {
  auto* member = static_cast<const Member*>(closure);
  // A null value means `del obj.attr`.
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  UseGuard use(self, Use::Shared);
  if (!use) return -1;
  return guarded([&] { return member->setter(self, value); });
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  return raise_no_constructor(class_name(type));
}

}  // namespace

bool check_receiver(PyObject* self, PyTypeObject* type) {
  if (PyObject_TypeCheck(self, type)) return true;
  raise_wrong_type(self, class_name(type));
  return false;
}

PyTypeObject* create_class(const ClassSpec& spec) {
  std::vector<PyType_Slot> slots(spec.slots.begin(), spec.slots.end());
  bool has_new = false;
  // A tp_new slot supplied by the spec replaces the refusing default.
  for (const auto& s : slots) has_new |= s.slot == Py_tp_new;
  if (!has_new) slots.push_back({Py_tp_new, reinterpret_cast<void*>(no_constructor)});
  if (spec.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
  slots.push_back({0, nullptr});

  PyType_Spec type_spec = {
      spec.qualified_name, spec.basicsize, 0,
      static_cast<unsigned>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | spec.extra_flags), slots.data(),
  };
  auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
  if (!type) return nullptr;

  // Members go straight into the class dictionary, in the order given.
  PyObject* dict = PyType_GetDict(type);
  // PyType_GetDict returns a new reference, released after the loop.
  bool ok = dict != nullptr;
  // The doc slot only carries the text signature; the class itself has no docstring.
  if (ok && spec.doc) ok = PyDict_SetItemString(dict, "__doc__", Py_None) == 0;
  for (const Member& member : spec.members) {
    if (!ok) break;
    PyObject* descr = nullptr;
    const char* attr = member.name_or_signature;
    std::string method_name;
    if (member.kind == Member::Kind::Method) {
      descr = guarded([&] { return new_method(member, type); });
      method_name = member.name_or_signature;
      // The attribute name is the signature text before "(", e.g. "read(source)" becomes "read".
      method_name.resize(method_name.find('('));
      attr = method_name.c_str();
    } else {
      // The interpreter keeps a pointer to the definition: it lives for the process.
      auto* def = new PyGetSetDef{member.name_or_signature, property_get,
                                  member.setter ? property_set : nullptr, nullptr,
                                  const_cast<Member*>(&member)};
      descr = PyDescr_NewGetSet(type, def);
    }
    ok = descr && PyDict_SetItemString(dict, attr, descr) == 0;
    Py_XDECREF(descr);
  }
  Py_XDECREF(dict);
  if (!ok) {
    Py_DECREF(type);
    return nullptr;
  }
  // The dictionary was changed directly, so the type's attribute cache must be invalidated.
  PyType_Modified(type);
  return type;
}

}  // namespace pelorix::py
