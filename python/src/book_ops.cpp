/*
 * Implements the book operations on a BookHandle, each working on the record under its read or
 * write lock. The locks are held only while handles or fields are copied or updated, and most
 * Python objects (new Sheet wrappers, None, str) are built after they are released. Arguments
 * arrive already matched by the signature parser; a failed conversion by arg returns nullptr.
 */
#include "book_ops.h"

#include <string>

#include "classes.h"
#include "export_text.h"

namespace pelorix::py {

PyObject* book_sheets(const BookHandle& book) {
  // Copies the handles, so the read lock, a temporary, ends before any Sheet object is made.
  std::vector<SheetHandle> sheets = book.read()->sheets;
  return to_list(sheets, [](const SheetHandle& s) { return new_sheet(s); });
}

PyObject* book_add_sheet(const BookHandle& book, const Args& args) {
  std::string_view name, state;
  if (!arg(args, 0, name) || !arg(args, 1, state)) return nullptr;
  // The sheet is made before the book's write lock is taken, and the returned wrapper shares the
  // handle stored in the list.
  SheetHandle sheet = SheetHandle::make(std::string(name), std::string(state));
  book.write()->sheets.push_back(sheet);
  return new_sheet(std::move(sheet));
}

PyObject* book_copy_sheet(const BookHandle& book, const Args& args) {
  Instance<SheetClass> source;
  if (!arg(args, 0, source)) return nullptr;
  const SheetHandle& from = handle_of<SheetHandle>(source.obj);
  SheetHandle copy;
  {
    auto b = book.write();  // lock order: book, then the source sheet
    {
      auto src = from.read();
      copy = SheetHandle::make(*src);  // shares the cell and comment records
    }
    // The name comes from the count before the push: a book with 2 sheets gets "Sheet 3", even if
    // that name is already taken.
    copy.write()->name = "Sheet " + std::to_string(b->sheets.size() + 1);
    b->sheets.push_back(copy);
  }
  return new_sheet(std::move(copy));
}

PyObject* book_get_sheet_index(const BookHandle& book, const Args& args) {
  int32_t idx;
  if (!arg(args, 0, idx)) return nullptr;
  SheetHandle found;
  {
    auto b = book.read();
    // A negative or too-large index gives None, not an IndexError.
    if (idx >= 0 && static_cast<std::size_t>(idx) < b->sheets.size()) found = b->sheets[idx];
  }
  return found ? new_sheet(std::move(found)) : Py_NewRef(Py_None);
}

PyObject* book_get_sheet_name(const BookHandle& book, const Args& args) {
  std::string_view name;
  if (!arg(args, 0, name)) return nullptr;
  SheetHandle found;
  {
    auto b = book.read();
    for (const SheetHandle& s : b->sheets) {
      // The first sheet whose name matches exactly wins; each sheet's read lock is taken while the
      // book's read lock is held.
      if (s.read()->name == name) {
        found = s;
        break;
      }
    }
  }
  return found ? new_sheet(std::move(found)) : Py_NewRef(Py_None);
}

PyObject* book_to_json(const BookHandle& book) { return export_document(book); }

PyObject* book_to_dict(const BookHandle& book) {
  PyObject* text = export_document(book);
  if (!text) return nullptr;
  // Through the import machinery on every call: a json module replaced in
  // sys.modules is the one used.
  PyObject* result = nullptr;
  if (PyObject* json = PyImport_ImportModule("json")) {
    if (PyObject* loads = PyObject_GetAttrString(json, "loads")) {
      result = PyObject_CallOneArg(loads, text);
      Py_DECREF(loads);
    }
    Py_DECREF(json);
  }
  Py_DECREF(text);
  return result;
}

// With prefix "Book" and three sheets this gives "Book, sheets: 3".
PyObject* book_repr_text(std::string_view prefix, const BookHandle& book) {
  std::string text(prefix);
  text += ", sheets: ";
  text += std::to_string(book.read()->sheets.size());
  return to_py(text);
}

}  // namespace pelorix::py
