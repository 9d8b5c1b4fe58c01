// What the read side's classes, functions and import share: owned references, engine
// work run detached from the interpreter, the engine's errors as Python errors,
// results as new readable objects, and the class name their representations begin with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "binding/convert.h"
#include "binding/gil.h"
#include "binding/ref.h"
#include "classes.h"
#include "search_errors.h"
#include "pelorix/search/operations.h"

namespace pelorix::py {

// Runs `work` with the interpreter lock released; engine errors as run_search says.
template <class F>
auto detached(F&& work) {
  return run_search([&] { return without_gil(std::forward<F>(work)); });
}

inline PyObject* readable_result(const std::optional<CellHandle>& cell) {
  return cell ? new_readable_cell(*cell) : Py_NewRef(Py_None);
}
// The handles move into the new objects: no count is raised and dropped again.
inline PyObject* readable_result(search::CellList&& cells) { return to_list(std::move(cells), new_readable_cell); }
inline PyObject* readable_result(const search::TextList& texts) {
  return to_list(texts, [](const std::string& text) { return to_py(text); });
}
inline PyObject* readable_result(const std::optional<std::string>& text) { return to_py(text); }

// Runs `work` detached and wraps what it found.
template <class F>
PyObject* detached_search(F&& work) {
  auto result = detached(std::forward<F>(work));
  return result ? readable_result(std::move(*result)) : nullptr;
}

// The class name of the object ("ReadableSheet"), as its representation begins.
inline std::string_view class_name(PyObject* self) { return class_name(Py_TYPE(self)); }

}  // namespace pelorix::py
