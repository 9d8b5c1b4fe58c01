// One worksheet part streamed into a sealed sheet snapshot.
#pragma once

#include <string>

#include "pelorix/sheet.h"
#include "pelorix/xlsx/archive.h"
#include "pelorix/xlsx/dates.h"
#include "pelorix/xlsx/strings.h"
#include "pelorix/xlsx/styles.h"

namespace pelorix::xlsx {

// What every sheet of a workbook reads cells against.
struct WorkbookContext {
  const SharedStrings* strings = nullptr;
  const Styles* styles = nullptr;
  DateSystem date_system = DateSystem::k1900;
};

// The snapshot of worksheet `part`: every cell holding a value or a formula, and the
// merged ranges in file order. Throws Error naming the part for a reference outside
// the grid, a shared-string index out of range, a shared formula never defined, and
// XML that is not well-formed.
SheetHandle read_worksheet(const Archive& archive, const std::string& part, std::string name,
                           std::string sheet_state, const WorkbookContext& context);
// The same for a document in memory (tests): the scanner first unless `fast` is
// false, as for a part.
SheetHandle read_worksheet_xml(std::string_view document, std::string name, const WorkbookContext& context,
                               bool fast = true);

}  // namespace pelorix::xlsx
