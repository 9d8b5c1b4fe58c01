/*
 * Turns pelorix::xlsx::Error into XlsxError inside guarded, which handles every other C++
 * exception.
 */
#pragma once

#include "binding/errors.h"
#include "pelorix/xlsx/error.h"

namespace pelorix::py::xlsx {

template <class F>
PyObject* guarded_xlsx(F&& body) noexcept {
  return guarded([&]() -> PyObject* {
    try {
      return body();
    } catch (const pelorix::xlsx::Error& e) {
      return raise_error(e.what());
    }
  });
}

}  // namespace pelorix::py::xlsx
