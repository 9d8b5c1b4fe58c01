// The sheet order and the other searches that read the cell map directly.
#include "pelorix/search/operations.h"

namespace pelorix::search {

std::shared_ptr<const SheetOrder::Cells> sheet_order(const SheetRecord& sheet) {
  return sheet.order.in_order(sheet.cells);
}

CellList all_cells(const SheetRecord& sheet) {
  // Holding the shared pointer keeps the ordered list alive while its handles are copied out, one
  // per cell, in sheet order.
  const auto order = sheet_order(sheet);
  CellList out;
  out.reserve(order->size());
  for (const CellHandle* c : *order) out.push_back(*c);
  return out;
}

CellList get_cells_by_range(const SheetRecord& sheet, const RangeBounds& bounds) {
  // Each missing bound takes its default, so bounds with only start_row = 5 keep rows 5 to 1048576
  // and columns 1 to 16384.
  const CoordinateBounds within{bounds.start_row.value_or(1), bounds.end_row.value_or(1048576),
                                bounds.start_col.value_or(1), bounds.end_col.value_or(16384)};
  const SortedCells kept = sort_cells(sheet.cells, within);
  CellList out;
  out.reserve(kept.cells.size());
  for (const CellHandle* c : kept.cells) out.push_back(*c);
  return out;
}

}  // namespace pelorix::search
