// pelorix.xlsx.read: reads an .xlsx file straight into a Finder's snapshots.
#include "xlsx/module.h"

namespace pelorix::py::xlsx {

bool add_read_functions(PyObject*, PyObject*, AddFunction) { return true; }

}  // namespace pelorix::py::xlsx
