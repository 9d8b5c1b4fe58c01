// The sheet import: one Python sheet object, and the cell objects it lists, read
// once into a sheet snapshot. The snapshot keeps no reference to any Python object
// and never changes afterwards.
#pragma once

#include "binding/python.h"
#include "pelorix/sheet.h"

namespace pelorix::py {

// Reads `sheet` (any object with the fields name, sheet_state, merge_cells and cells;
// a dict is read by key, except `cells`, which is always an attribute). Runs attached
// to the interpreter: reading fields may run Python code.
//
// On failure returns an empty handle with the internal error set; its message says
// that a conversion gave an error and names the underlying error's type and message,
// and the underlying error is its cause. Nothing of a failed import survives.
SheetHandle import_sheet(PyObject* sheet);

}  // namespace pelorix::py
