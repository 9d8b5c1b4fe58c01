// The search members of Sheet, made from the search surface. Arguments are converted
// first; the search runs under the sheet's read lock with the interpreter lock kept,
// and Python objects are made only after the sheet lock is released.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "binding/object.h"
#include "classes.h"
#include "search_errors.h"
#include "search_surface.h"

namespace pelorix::py {
namespace sheet_search {

// Runs `work(sheet)` under the sheet's read lock; engine errors as run_search says.
// Returns nullopt with the error set.
template <class Work>
auto locked(PyObject* self, Work&& work) {
  return run_search([&] {
    auto sheet = handle_of<SheetHandle>(self).read();
    return work(*sheet);
  });
}

// A search over the sheet's cells in sheet order. Its cells are read without their
// locks, and the text forms it makes are kept in their values: every change of a
// writable record happens in a call that holds the interpreter lock, and this call
// keeps it until the search has finished, pool work included, so no other reader or
// writer of writable records runs meanwhile (see Shared::unlocked).
template <class Search>
auto in_order(PyObject* self, Search&& run) {
  return locked(self, [&](const SheetRecord& sheet) {
    const auto order = search::sheet_order(sheet);
    return run(search::Input(*order, search::CellReads::Unlocked));
  });
}

// Results, made after the sheet lock is released; nullopt passes an error on.
inline PyObject* result(const std::optional<std::optional<CellHandle>>& found) {
  if (!found) return nullptr;
  if (!*found) return Py_NewRef(Py_None);
  return new_cell(**found);
}
inline PyObject* result(const std::optional<search::CellList>& found) {
  if (!found) return nullptr;
  return to_list(*found, [](const CellHandle& c) { return new_cell(c); });
}
inline PyObject* result(const std::optional<std::optional<std::string>>& value) {
  return value ? to_py(*value) : nullptr;
}

template <auto function>
PyObject* run(PyObject* self, const Args& args) {
  return surface::with_arguments<function>(args, [&](const auto& call) {
    if constexpr (std::is_same_v<surface::InputOf<function>, search::Input>) {
      return result(in_order(self, call));
    } else {
      return result(locked(self, call));
    }
  });
}

}  // namespace sheet_search

// The member of Sheet for the search operation `Op` of the surface.
template <class Op>
constexpr Member sheet_search_method() {
  return method(Op::method_signature, sheet_search::run<Op::on_sheet>);
}

}  // namespace pelorix::py
