// Snapshots: sheet records built once by an import (of Python objects or of a file)
// and never changed afterwards. Every importer ends with `seal_snapshot`, the one
// place where what the searches keep for a snapshot is built.
#pragma once

#include <vector>

#include "pelorix/cell.h"
#include "pelorix/sheet.h"

namespace pelorix {

// Call once, after the last cell was filed and before the record is shared.
// `cells_in_order`, when given, holds the map's cells already in sheet order (an
// importer that saw coordinates rise can pass them and save the sort); it is taken.
void seal_snapshot(SheetRecord& sheet, std::vector<CellHandle>* cells_in_order = nullptr);

}  // namespace pelorix
