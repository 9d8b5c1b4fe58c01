// The native side of pickling the read side's objects: a module registered in
// sys.modules as "pelorix._snapshots" (not an attribute of _pelorix, whose surface
// stays as documented). The pelorix package registers its reducers with copyreg, so
// Finder, ReadableSheet and ReadableCell pickle as their compact form and load back
// through this module's functions, which unpickling finds by name.
#pragma once

#include "binding/python.h"

namespace pelorix::py::snapshots {

// A new module object holding the reducers and the loaders; nullptr with an error set.
PyObject* make_module();

}  // namespace pelorix::py::snapshots
