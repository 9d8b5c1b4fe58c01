#include "pelorix/tables/xlsx_table.h"

#include <stdexcept>
#include <vector>

#include "pelorix/tables/build.h"

namespace pelorix::tables {

TableHandle read_xlsx_table(std::string_view archive, const SheetChoice& sheet, const TableOptions& options,
                            const xlsx::ReadLimits& limits) {
  xlsx::ReadOptions read;
  read.limits = limits;
  if (const std::string* name = std::get_if<std::string>(&sheet)) read.sheets.emplace(1, *name);
  else read.position = std::get<std::size_t>(sheet);
  const std::vector<SheetHandle> sheets = xlsx::read_workbook(archive, read);
  if (sheets.size() != 1) throw std::logic_error("the reader gave another number of sheets than asked for");
  // Not shared with anyone yet: read without its lock.
  return build_table(sheets.front().unlocked(), options);
}

}  // namespace pelorix::tables
