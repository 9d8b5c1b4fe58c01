// Filling module objects: the main module and the sub-modules it registers.
#pragma once

#include "binding/python.h"

namespace pelorix::py {

// Appends `name` to the module's __all__ (creating it on first use), then sets the
// attribute. Steals `value`; false with an error set (also for a null `value`).
bool add_to_module(PyObject* module, const char* name, PyObject* value);

// Puts `module` into sys.modules under `name`, so that `import name` finds it
// without a file of its own.
bool register_in_sys_modules(const char* name, PyObject* module);

}  // namespace pelorix::py
