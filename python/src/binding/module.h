// Filling module objects: the main module and the sub-modules it registers.
#pragma once

#include <string>
#include <string_view>

#include "binding/function.h"
#include "binding/python.h"

namespace pelorix::py {

// What fills a module: add_to_module, handed to each file's registration hook.
using AddFunction = bool (*)(PyObject* module, const char* name, PyObject* value);

// Appends `name` to the module's __all__ (creating it on first use), then sets the
// attribute. Steals `value`; false with an error set (also for a null `value`).
bool add_to_module(PyObject* module, const char* name, PyObject* value);

// Adds the function `Impl` under the name its text signature begins with
// ("read(source, ...)" is added as "read"). Each function needs an Impl of its own: the
// signature is stored per Impl.
template <FunctionImpl Impl>
bool add_function(PyObject* module, PyObject* module_name, const char* text_signature,
                  AddFunction add = add_to_module) {
  const std::string_view signature = text_signature;
  const std::string name(signature.substr(0, signature.find('(')));
  return add(module, name.c_str(), new_function<Impl>(text_signature, module_name));
}

// A module's exception class, a subclass of ValueError, made on first use and kept in
// `slot` for the process. Borrowed; nullptr with an error set if it could not be made.
PyObject* value_error_class(PyObject*& slot, const char* qualified_name, const char* doc);

// Puts `module` into sys.modules under `name`, so that `import name` finds it
// without a file of its own.
bool register_in_sys_modules(const char* name, PyObject* module);

}  // namespace pelorix::py
