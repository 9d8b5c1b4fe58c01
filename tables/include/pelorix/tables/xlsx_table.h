// A worksheet of an .xlsx workbook straight to a table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "pelorix/tables/options.h"
#include "pelorix/tables/table.h"
#include "pelorix/xlsx/reader.h"

namespace pelorix::tables {

// The worksheet by its position in workbook order (from 0) or by its name.
using SheetChoice = std::variant<std::size_t, std::string>;

// Reads only the chosen worksheet of the workbook in `archive` (the bytes of the
// file) and makes its table; the sheet's cells are freed before it returns. Throws
// xlsx::Error as the reader does, and what build_table throws.
TableHandle read_xlsx_table(std::string_view archive, const SheetChoice& sheet, const TableOptions& options,
                            const xlsx::ReadLimits& limits);

}  // namespace pelorix::tables
