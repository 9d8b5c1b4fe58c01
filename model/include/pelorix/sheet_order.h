// The cells of a sheet in sheet order (ascending row, then column), kept with the
// sheet so that searches do not sort on every call.
#pragma once

#include <memory>
#include <vector>

#include "pelorix/cell.h"

namespace pelorix {

class SheetOrder {
 public:
  SheetOrder() = default;
  // A copied sheet has its own cell map: the cache never travels with a copy.
  SheetOrder(const SheetOrder&) {}
  SheetOrder& operator=(const SheetOrder&) { invalidate(); return *this; }
  using Cells = std::vector<const CellHandle*>;  // point into the sheet's cell map

  // Every change that can alter the order calls this with the sheet's write lock held:
  // adding or removing cells and moving coordinates.
  void invalidate() { cached_.reset(); }

  // Cells may also move through another sheet that shares them (a copied sheet):
  // deleting rows or columns anywhere bumps this process-wide count, and every
  // cached order made before is stale.
  static void coordinates_moved();

  std::shared_ptr<const Cells> cached_;  // internals belong to the search engine
};

}  // namespace pelorix
