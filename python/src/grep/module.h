// The native side of `pelorix grep`: a module registered in sys.modules as
// "pelorix._grep" (not an attribute of _pelorix, whose surface stays as documented),
// driven by python/pelorix/cli.py.
#pragma once

#include "binding/python.h"

namespace pelorix::py::grep {

// A new module object holding start, next and progress; nullptr with an error set.
PyObject* make_module();

}  // namespace pelorix::py::grep
