// pelorix.xlsx.write: renders a book or an export document to an .xlsx file.
#include "xlsx/module.h"

namespace pelorix::py::xlsx {

bool add_write_functions(PyObject*, PyObject*, AddFunction) { return true; }

}  // namespace pelorix::py::xlsx
