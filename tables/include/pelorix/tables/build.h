// Tables from sheet snapshots.
#pragma once

#include "pelorix/sheet.h"
#include "pelorix/tables/options.h"
#include "pelorix/tables/table.h"

namespace pelorix::tables {

// The table of a sealed snapshot (the caller holds its read lock, or owns it alone).
// Columns are built in parallel on the pool; the table does not depend on the number
// of workers. Throws Error for options that do not fit the sheet and for cells that
// do not fit their column's type (naming the column and the first such cell), and
// search::PatternError for a section marker the pattern engine refuses.
TableHandle build_table(const SheetRecord& sheet, const TableOptions& options);

}  // namespace pelorix::tables
