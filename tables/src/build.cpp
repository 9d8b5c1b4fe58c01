#include "pelorix/tables/build.h"

#include <memory>
#include <stdexcept>

#include "columns.h"
#include "layout.h"
#include "pelorix/snapshot.h"

namespace pelorix::tables {

TableHandle build_table(const SheetRecord& sheet, const TableOptions& options) {
  const SnapshotIndex* index = snapshot_index(sheet);
  if (!index) throw std::logic_error("a table of a sheet that was never sealed");
  const Layout layout = lay_out(sheet, *index, options);
  auto table = std::make_shared<Table>();
  table->rows = static_cast<int64_t>(layout.rows);
  table->columns = make_columns(*index, layout, options.strict_types, options.formulas);
  return table;
}

}  // namespace pelorix::tables
