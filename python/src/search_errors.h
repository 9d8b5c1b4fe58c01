// How the engine's errors reach Python from the cell searches of Sheet, ReadableSheet
// and the module-level functions.
#pragma once

#include <optional>

#include "binding/python.h"
#include "pelorix/search/pattern.h"

namespace pelorix::py {

// Runs `work`. A pattern that does not compile becomes RuntimeError with the engine's
// message (and nullopt). Any other exception, such as a bad letter coordinate
// (LetterError), passes on to `guarded` and so becomes the internal error.
template <class F>
auto run_search(F&& work) -> std::optional<decltype(work())> {
  try {
    return work();
  } catch (const search::PatternError& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return std::nullopt;
  }
}

}  // namespace pelorix::py
