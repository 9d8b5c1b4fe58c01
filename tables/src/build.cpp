/*
 * Builds a table of typed columns from a sheet's cells. The sheet overload needs a sealed snapshot
 * index and reads the cells through it. The source overload lays out the region first, then makes
 * its columns.
 */
#include "pelorix/tables/build.h"

#include <memory>
#include <stdexcept>

#include "columns.h"
#include "layout.h"
#include "pelorix/snapshot.h"
#include "source.h"

namespace pelorix::tables {

TableHandle build_table(const SheetRecord& sheet, const TableOptions& options) {
  const SnapshotIndex* index = snapshot_index(sheet);
  if (!index) throw std::logic_error("a table of a sheet that was never sealed");
  // The index serves both as the cell source and as what a section search runs on.
  return build_table(SnapshotSource(sheet, *index), options, index);
}

TableHandle build_table(const CellSource& cells, const TableOptions& options, const SnapshotIndex* searched) {
  const Layout layout = lay_out(cells, options, searched);
  auto table = std::make_shared<Table>();
  table->rows = static_cast<int64_t>(layout.rows);
  table->columns = make_columns(cells, layout, options.strict_types, options.formulas);
  return table;
}

}  // namespace pelorix::tables
