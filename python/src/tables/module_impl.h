/*
 * Wraps an entry point so table errors and section-marker errors become Python exceptions, inside
 * guarded_xlsx, which handles workbook errors and the rest.
 */
#pragma once

#include "pelorix/search/pattern.h"
#include "pelorix/tables/error.h"
#include "xlsx/module.h"

namespace pelorix::py::tables {

template <class F>
PyObject* guarded_tables(F&& body) noexcept {
  return xlsx::guarded_xlsx([&]() -> PyObject* {
    try {
      return body();
    } catch (const pelorix::tables::Error& e) {
      // A failed error_type leaves its own error pending.
      if (PyObject* type = error_type()) PyErr_SetString(type, e.what());
      return nullptr;
    } catch (const search::PatternError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
      return nullptr;
    }
  });
}

}  // namespace pelorix::py::tables
