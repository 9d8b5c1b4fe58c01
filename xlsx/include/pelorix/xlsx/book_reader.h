// A book's contents copied out of its records, to render a file from.
#pragma once

#include "pelorix/book.h"
#include "pelorix/xlsx/workbook_data.h"

namespace pelorix::xlsx {

// The caller holds the book's read lock; each sheet is copied under its read lock,
// each cell and comment under its own, one at a time (the locks of the export).
// Cells come out in sheet order by the coordinates their records carry, as in the
// export document.
WorkbookData read_book(const BookRecord& book);

}  // namespace pelorix::xlsx
