// An export document (the text of to_json) read back into the data a file is
// rendered from: the same data read_book gives for the book the document came from.
#pragma once

#include <string_view>

#include "pelorix/xlsx/workbook_data.h"

namespace pelorix::xlsx {

// Throws Error "not an export document: ..." for text that is not JSON or not laid
// out as an export document. Members are found by key, in any order; keys the
// document does not define are skipped. Besides null, a non-finite number may be
// written NaN, Infinity or -Infinity (as Python's json module writes it).
//
// A string value is a date-time when its cell's data type is not "s" and the string
// is laid out as the document writes date-times (2024-01-05T10:20:30, optionally
// with a fraction); otherwise it is text.
WorkbookData read_document(std::string_view json);

}  // namespace pelorix::xlsx
