// The book record: the sheets in the order they were added.
//
// Lock order, for every record of the system: the book, then one sheet, then one cell
// or comment at a time; never two sheets, never two cells at once. A walk that needs
// more (the export, the .xlsx writer) takes them in that order and lets each cell go
// before the next.
#pragma once

#include <vector>

#include "pelorix/sheet.h"

namespace pelorix {

struct BookRecord {
  std::vector<SheetHandle> sheets;
  // Date-times are stored as day counts from 1900 or, in a book loaded from a file
  // that counts them so, from 1904: a write keeps the instants in either.
  bool dates_from_1904 = false;
};

using BookHandle = Shared<BookRecord>;

}  // namespace pelorix
