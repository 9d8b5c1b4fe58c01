// Layout of the module's Python objects, their borrow counter, and class creation.
#pragma once

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "binding/errors.h"
#include "binding/python.h"
#include "binding/signature.h"

namespace pelorix::py {

// Every object of the module starts with this header. `borrow` counts the calls
// using the object: > 0 shared uses, -1 one exclusive use. It changes only with the
// interpreter lock held.
struct ObjectBase {
  PyObject_HEAD
  Py_ssize_t borrow;
};

// An object that holds one core handle (a Shared<...> record) and nothing else.
template <class Handle>
struct Wrapper : ObjectBase {
  Handle handle;
};

enum class Use { Shared, Exclusive };

// Takes a use of `self` for the duration of a call: "Already mutably borrowed"
// when a shared use meets an exclusive one, "Already borrowed" when an exclusive
// use meets any other.
class UseGuard {
 public:
  UseGuard(PyObject* self, Use use) : obj_(reinterpret_cast<ObjectBase*>(self)), use_(use) {
    if (use == Use::Shared) {
      if (obj_->borrow < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return;
      }
      ++obj_->borrow;
    } else {
      if (obj_->borrow != 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return;
      }
      obj_->borrow = -1;
    }
    taken_ = true;
  }
  ~UseGuard() {
    if (!taken_) return;
    if (use_ == Use::Shared) --obj_->borrow;
    else obj_->borrow = 0;
  }
  UseGuard(const UseGuard&) = delete;
  UseGuard& operator=(const UseGuard&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  ObjectBase* obj_;
  Use use_;
  bool taken_ = false;
};

// Makes a new instance of `type` holding `handle`.
template <class Handle>
PyObject* wrap(PyTypeObject* type, Handle handle) {
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* w = reinterpret_cast<Wrapper<Handle>*>(obj);
  w->borrow = 0;
  new (&w->handle) Handle(std::move(handle));
  return obj;
}

template <class Handle>
Handle& handle_of(PyObject* obj) {
  return reinterpret_cast<Wrapper<Handle>*>(obj)->handle;
}

// tp_dealloc of a Wrapper<Handle> type.
template <class Handle>
void dealloc_wrapper(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  reinterpret_cast<Wrapper<Handle>*>(obj)->handle.~Handle();
  type->tp_free(obj);
  Py_DECREF(type);
}

// Objects of a class that are made and dropped by the hundred thousand (a Cell per
// `sheet.cell()` call) are kept, a few, for the class's next instances: each then
// skips the allocator's round trip. Only for a class that cannot be subclassed and
// that the collector does not track; used with the interpreter lock held, as every
// make and drop is.
template <class Handle>
class Recycled {
 public:
  PyObject* wrap(PyTypeObject* type, Handle handle) {
    if (count_ == 0) return py::wrap(type, std::move(handle));
    PyObject* obj = PyObject_Init(kept_[--count_], type);  // takes a reference to the class
    auto* w = reinterpret_cast<Wrapper<Handle>*>(obj);
    w->borrow = 0;
    new (&w->handle) Handle(std::move(handle));
    return obj;
  }
  // tp_dealloc of the class.
  void dealloc(PyObject* obj) {
    if (count_ == kKeep) return dealloc_wrapper<Handle>(obj);
    PyTypeObject* type = Py_TYPE(obj);
    reinterpret_cast<Wrapper<Handle>*>(obj)->handle.~Handle();
    kept_[count_++] = obj;
    Py_DECREF(type);
  }

 private:
  static constexpr int kKeep = 16;
  PyObject* kept_[kKeep];
  int count_ = 0;
};

// ---- Members -------------------------------------------------------------------

using MethodImpl = PyObject* (*)(PyObject* self, const Args& args);
using GetterImpl = PyObject* (*)(PyObject* self);
using SetterImpl = int (*)(PyObject* self, PyObject* value);  // value already non-null

// One member of a class, in registration order. A property has a getter and
// optionally a setter; `setter_arg` names the value in conversion errors.
struct Member {
  enum class Kind { Method, Property } kind;
  const char* name_or_signature;  // text signature for methods, attribute name for properties
  MethodImpl method = nullptr;
  Use use = Use::Shared;
  GetterImpl getter = nullptr;
  SetterImpl setter = nullptr;
};

constexpr Member method(const char* text_signature, MethodImpl impl, Use use = Use::Shared) {
  return Member{Member::Kind::Method, text_signature, impl, use, nullptr, nullptr};
}
constexpr Member property(const char* name, GetterImpl getter, SetterImpl setter = nullptr) {
  return Member{Member::Kind::Property, name, nullptr, Use::Shared, getter, setter};
}

// The members of a class given in several lists, joined in order.
template <std::size_t... N>
constexpr auto member_list(const std::array<Member, N>&... parts) {
  std::array<Member, (N + ...)> out{};
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + at), at += parts.size()), ...);
  return out;
}

struct ClassSpec {
  const char* qualified_name;  // "pelorix.Sheet": module and name for the interpreter
  int basicsize;
  unsigned extra_flags = 0;    // Py_TPFLAGS_BASETYPE, Py_TPFLAGS_HAVE_GC
  const char* doc = nullptr;   // "Book()\n--\n\n" for classes with a text signature
  std::span<const Member> members;
  std::span<PyType_Slot> slots;  // dealloc, repr, new, traverse, ... (no terminator)
};

// Creates the class: tp_new defaults to "No constructor defined for <name>",
// members become descriptors in the order given. Returns a new reference.
PyTypeObject* create_class(const ClassSpec& spec);

// ---- Calling conventions --------------------------------------------------------

// The class name without its module ("Sheet" for "pelorix.Sheet"); none of the
// module's classes is nested, so this is also the qualified name.
inline std::string_view class_name(PyTypeObject* type) {
  std::string_view name = type->tp_name;
  return name.substr(name.rfind('.') + 1);
}

// The receiver check of a method: TypeError "'int' object cannot be converted to 'Book'".
bool check_receiver(PyObject* self, PyTypeObject* type);

}  // namespace pelorix::py
