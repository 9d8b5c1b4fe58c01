// Text signatures and the argument parser derived from them.
//
// Every function and method is declared once with its text signature, for example
// "cell($self, row, col, value=None)". The signature gives the docstring, the
// parameter names, the defaults, the positional-only boundary ("/"), the keyword-only
// one ("*", every parameter after it having a default) and whether
// extra keywords are collected ("**kwargs"); the parser produces the exact
// argument-count and keyword errors from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "binding/python.h"

namespace pelorix::py {

class Signature {
 public:
  // `text` is the text signature, optionally followed by "\n--\n\n" and documentation.
  // `owner` is the class name for methods ("Sheet"), empty for module functions.
  // Creates Python objects (interned names, default texts): call with the GIL held.
  Signature(std::string_view text_signature, std::string_view owner);
  Signature(const Signature&) = delete;
  Signature& operator=(const Signature&) = delete;

  const std::string& docstring() const { return docstring_; }  // "<sig>\n--\n\n"
  const std::string& name() const { return name_; }            // bare name: "cell"
  const std::string& display_name() const { return display_name_; }  // "Sheet.cell"
  std::size_t size() const { return params_.size(); }
  const std::string& param_name(std::size_t i) const { return params_[i].name; }
  bool var_keywords() const { return var_keywords_; }

  // Matches vectorcall arguments (receiver excluded) to the parameters. On success
  // `out[0..size())` holds borrowed references (defaults filled in) and, when the
  // signature has **kwargs, `*kwargs` a new dict of the extra keywords.
  bool parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out,
             PyObject** kwargs) const;

 private:
  struct Param {
    std::string name;
    PyObject* interned = nullptr;  // immortal for the process
    PyObject* default_value = nullptr;  // nullptr: required
  };
  std::ptrdiff_t find(PyObject* keyword) const;
  std::nullptr_t fail(const char* format, ...) const;

  std::string docstring_, name_, display_name_;
  std::vector<Param> params_;
  static constexpr std::size_t kNoMarker = static_cast<std::size_t>(-1);
  std::size_t positional_only_ = 0;
  std::size_t positional_ = kNoMarker;  // parameters that may come by position
  std::size_t required_ = 0;
  bool var_keywords_ = false;
};

// The matched arguments of one call, handed to the implementation.
class Args {
 public:
  Args(const Signature& sig, PyObject* const* values, PyObject* kwargs)
      : sig_(sig), values_(values), kwargs_(kwargs) {}
  PyObject* operator[](std::size_t i) const { return values_[i]; }
  const std::string& name(std::size_t i) const { return sig_.param_name(i); }
  PyObject* kwargs() const { return kwargs_; }  // borrowed; nullptr without **kwargs

 private:
  const Signature& sig_;
  PyObject* const* values_;
  PyObject* kwargs_;
};

// Runs the parser for one call; keeps the argument slots on the stack for the usual
// small signatures. `call(args)` is invoked with the matched arguments.
template <class F>
PyObject* with_parsed_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, F&& call) {
  constexpr std::size_t kInline = 8;
  PyObject* inline_slots[kInline];
  std::vector<PyObject*> heap_slots;
  PyObject** slots = inline_slots;
  if (sig.size() > kInline) {
    heap_slots.resize(sig.size());
    slots = heap_slots.data();
  }
  PyObject* kwargs = nullptr;
  if (!sig.parse(args, nargs, kwnames, slots, &kwargs)) return nullptr;
  PyObject* result = call(Args(sig, slots, kwargs));
  Py_XDECREF(kwargs);
  return result;
}

// The same for the tuple-and-dict calling convention of tp_new.
template <class F>
PyObject* with_parsed_tuple_args(const Signature& sig, PyObject* args, PyObject* kwargs, F&& call) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  std::vector<PyObject*> flat(static_cast<std::size_t>(nargs + nkw));
  for (Py_ssize_t i = 0; i < nargs; ++i) flat[i] = PyTuple_GET_ITEM(args, i);
  PyObject* kwnames = nullptr;
  if (nkw) {
    kwnames = PyTuple_New(nkw);
    if (!kwnames) return nullptr;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyTuple_SET_ITEM(kwnames, k, Py_NewRef(key));
      flat[nargs + k++] = value;
    }
  }
  PyObject* result = with_parsed_args(sig, flat.data(), nargs, kwnames, std::forward<F>(call));
  Py_XDECREF(kwnames);
  return result;
}

}  // namespace pelorix::py
