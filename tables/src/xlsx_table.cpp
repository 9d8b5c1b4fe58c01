#include "pelorix/tables/xlsx_table.h"

#include <stdexcept>
#include <vector>

#include "cell_store.h"
#include "pelorix/tables/build.h"

namespace pelorix::tables {

TableHandle read_xlsx_table(std::string_view archive, const SheetChoice& sheet, const TableOptions& options,
                            const xlsx::ReadLimits& limits) {
  xlsx::ReadOptions read;
  read.limits = limits;
  if (const std::string* name = std::get_if<std::string>(&sheet)) read.sheets.emplace(1, *name);
  else read.position = std::get<std::size_t>(sheet);
  const xlsx::WorkbookReader reader(archive, read);
  if (reader.size() != 1) throw std::logic_error("the reader gave another number of sheets than asked for");
  if (options.section) {
    // Its markers are found by the snapshot's searches, over the cells' text forms.
    const SheetHandle snapshot = reader.read_sheet(0);
    return build_table(snapshot.unlocked(), options);  // not shared yet: read without its lock
  }
  CellStore cells(options.formulas);
  cells.finish(reader.read_cells(0, cells));
  return build_table(cells, options, nullptr);
}

}  // namespace pelorix::tables
