// An owned reference, released on scope exit.
#pragma once

#include "binding/python.h"

namespace pelorix::py {

// Owns one reference and releases it with Py_XDECREF when destroyed; copying is deleted, so two
// Refs never release the same reference.
class Ref {
 public:
  explicit Ref(PyObject* obj = nullptr) : obj_(obj) {}
  ~Ref() { Py_XDECREF(obj_); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  PyObject* get() const { return obj_; }
  // Releases the current reference before storing `obj`, which must already be owned by the
  // caller.
  void reset(PyObject* obj) {
    Py_XDECREF(obj_);
    obj_ = obj;
  }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  PyObject* obj_;
};

}  // namespace pelorix::py
