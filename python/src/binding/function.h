// Module-level functions declared by their text signature.
#pragma once

#include "binding/errors.h"
#include "binding/python.h"
#include "binding/signature.h"

namespace pelorix::py {

using FunctionImpl = PyObject* (*)(const Args& args);

template <FunctionImpl Impl>
inline const Signature* function_signature = nullptr;

template <FunctionImpl Impl>
PyObject* function_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_parsed_args(*function_signature<Impl>, args, nargs, kwnames,
                          [](const Args& parsed) { return guarded([&] { return Impl(parsed); }); });
}

// A new built-in function object for `Impl`, whose docstring is its text signature.
// Call once per function (module initialisation); the definition lives for the process.
template <FunctionImpl Impl>
PyObject* new_function(const char* text_signature, PyObject* module_name) {
  return guarded([&]() -> PyObject* {
    auto* sig = new Signature(text_signature, "");
    function_signature<Impl> = sig;
    auto* def = new PyMethodDef{sig->name().c_str(),
                                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function_trampoline<Impl>)),
                                METH_FASTCALL | METH_KEYWORDS, sig->docstring().c_str()};
    return PyCFunction_NewEx(def, nullptr, module_name);
  });
}

}  // namespace pelorix::py
