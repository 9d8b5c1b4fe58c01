// The search members of Sheet. They keep the interpreter lock while the engine runs.
#pragma once

#include "binding/signature.h"

namespace pelorix::py {

PyObject* sheet_get_cells_by_range(PyObject* self, const Args& args);
PyObject* sheet_find_cell_by_regex(PyObject* self, const Args& args);
PyObject* sheet_find_cell_by_str(PyObject* self, const Args& args);
PyObject* sheet_find_cell_by_letter(PyObject* self, const Args& args);
PyObject* sheet_find_cells_by_regex(PyObject* self, const Args& args);
PyObject* sheet_find_cells_by_str(PyObject* self, const Args& args);
PyObject* sheet_find_cells_for_rows_by_regex(PyObject* self, const Args& args);
PyObject* sheet_find_cells_for_cols_by_regex(PyObject* self, const Args& args);
PyObject* sheet_find_cells_multi_regex(PyObject* self, const Args& args);
PyObject* sheet_find_cells_between_regex(PyObject* self, const Args& args);
PyObject* sheet_find_cells_range_rows(PyObject* self, const Args& args);
PyObject* sheet_find_cells_range_cols(PyObject* self, const Args& args);
PyObject* sheet_find_value_by_coords(PyObject* self, const Args& args);

}  // namespace pelorix::py
