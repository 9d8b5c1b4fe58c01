// The eight classes of the module. Each is created once per process, on first use
// or at registration, and kept; `type()` returns a borrowed reference (nullptr with
// an error set if creation failed; a later call tries again).
#pragma once

#include "binding/convert.h"
#include "binding/python.h"
#include "pelorix/book.h"
#include "pelorix/cell.h"
#include "pelorix/sheet.h"

namespace pelorix::py {

#define PELORIX_CLASS(Tag, Name)              \
  struct Tag {                                \
    static constexpr const char* name = Name; \
    static PyTypeObject* type();              \
  };

PELORIX_CLASS(ServiceClass, "Service")
PELORIX_CLASS(BookClass, "Book")
PELORIX_CLASS(SheetClass, "Sheet")
PELORIX_CLASS(CellClass, "Cell")
PELORIX_CLASS(CommentClass, "Comment")
PELORIX_CLASS(FinderClass, "Finder")
PELORIX_CLASS(ReadableSheetClass, "ReadableSheet")
PELORIX_CLASS(ReadableCellClass, "ReadableCell")

#undef PELORIX_CLASS

// Caches the result of `create` once it succeeds.
template <class F>
PyTypeObject* class_once(PyTypeObject*& slot, F&& create) {
  if (!slot) slot = create();
  return slot;
}

// New wrapper objects around core handles.
inline PyObject* new_book(BookHandle h) { return wrap(BookClass::type(), std::move(h)); }
inline PyObject* new_sheet(SheetHandle h) { return wrap(SheetClass::type(), std::move(h)); }
PyObject* new_cell(CellHandle h);  // cell.cpp
inline PyObject* new_comment(CommentHandle h) { return wrap(CommentClass::type(), std::move(h)); }
inline PyObject* new_readable_sheet(SheetHandle h) { return wrap(ReadableSheetClass::type(), std::move(h)); }
inline PyObject* new_readable_cell(CellHandle h) { return wrap(ReadableCellClass::type(), std::move(h)); }

// The sheet list a Finder holds, and a new Finder around one: every importer (the
// Python objects of create_finder, a workbook file) ends here.
using FinderSheets = Shared<std::vector<SheetHandle>>;
PyObject* new_finder_object(FinderSheets sheets);

// The book a Service (or an instance of a subclass) owns.
const BookHandle& service_book(PyObject* service);

// The merged ranges of a sheet as Python sees them: a new list of new 4-tuples
// (start_row, end_row, start_col, end_col).
inline PyObject* merged_ranges_list(const std::vector<MergedRange>& ranges) {
  return to_list(ranges, [](const MergedRange& m) {
    return Py_BuildValue("(kkHH)", static_cast<unsigned long>(m.start_row), static_cast<unsigned long>(m.end_row),
                         m.start_col, m.end_col);
  });
}

// Module-level functions registered by their files, in the order of registration.
// Each returns false with an error set.
bool add_readable_functions(PyObject* readable, bool (*add)(PyObject* module, const char* name, PyObject* value));

}  // namespace pelorix::py
