// The book operations shared by Book and Service (whose members carry a leading
// underscore but behave the same).
#pragma once

#include <string_view>

#include "binding/signature.h"
#include "pelorix/book.h"

namespace pelorix::py {

PyObject* book_sheets(const BookHandle& book);
PyObject* book_add_sheet(const BookHandle& book, const Args& args);    // (name, sheet_state)
PyObject* book_copy_sheet(const BookHandle& book, const Args& args);   // (sheet)
PyObject* book_get_sheet_index(const BookHandle& book, const Args& args);  // (idx)
PyObject* book_get_sheet_name(const BookHandle& book, const Args& args);   // (name)
// The export document as a str, and as the dict that json.loads makes of it.
PyObject* book_to_json(const BookHandle& book);
PyObject* book_to_dict(const BookHandle& book);
// "<type_name>, sheets: <count>" for Service, "Book, sheets: <count>" for Book.
PyObject* book_repr_text(std::string_view prefix, const BookHandle& book);

}  // namespace pelorix::py
