// Typed columns from a layout's grid: the type rules, and the values laid out as
// Arrow wants them.
#pragma once

#include <vector>

#include "layout.h"
#include "source.h"
#include "pelorix/tables/table.h"

namespace pelorix::tables {

// The columns of `layout`, built in parallel (fixed pieces of rows per column, so
// the result never depends on the workers). Throws Error for the first column, from
// the left, holding a cell that does not fit its type, naming that cell.
std::vector<Column> make_columns(const CellSource& cells, const Layout& layout, bool strict_types,
                                 bool formulas);

}  // namespace pelorix::tables
