// The book record: the sheets in the order they were added.
#pragma once

#include <vector>

#include "pelorix/sheet.h"

namespace pelorix {

struct BookRecord {
  std::vector<SheetHandle> sheets;
};

using BookHandle = Shared<BookRecord>;

}  // namespace pelorix
