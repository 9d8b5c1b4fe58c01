// The export document handed to Python as a str, written straight into the str's
// own buffer wherever its kind allows.
#pragma once

#include "binding/python.h"
#include "pelorix/book.h"

namespace pelorix::py {

// The document of `book` (new reference), or nullptr with the error set: ValueError
// "Failed to convert in JSON: ..." should the writer fail, MemoryError without room.
// Runs with the interpreter lock held throughout.
PyObject* export_document(const BookHandle& book);

}  // namespace pelorix::py
