// The cells of a sheet in sheet order (ascending row, then column), kept with the
// sheet so that searches do not sort on every call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pelorix/cell.h"

namespace pelorix {

class SheetOrder {
 public:
  using Cells = std::vector<const CellHandle*>;  // point at handles the order owns

  SheetOrder() = default;
  // A copied sheet has its own cell map: the cache never travels with a copy.
  SheetOrder(const SheetOrder&) {}
  SheetOrder& operator=(const SheetOrder&) { invalidate(); return *this; }

  // Every change that can alter the order calls this with the sheet's write lock held:
  // adding or removing cells and moving coordinates.
  void invalidate();

  // Cells may also move through another sheet that shares them (a copied sheet):
  // deleting rows or columns anywhere bumps this process-wide count, and every
  // cached order made before is stale.
  static void coordinates_moved();
  static uint64_t epoch();

  // For the search engine. Several searches may hold the sheet's read lock at once,
  // so the cache has its own lock. `cached` gives null when there is no order built
  // at the current epoch; `store` keeps an order built from the map as it was at
  // `built_at` (read before building, so a move during the build makes it stale).
  std::shared_ptr<const Cells> cached() const;
  void store(std::shared_ptr<const Cells> cells, uint64_t built_at) const;

  // For snapshots, whose cells no other sheet shares and nothing ever moves: keeps
  // `cells` whatever the epoch, so the order is built once for the snapshot's life.
  void freeze(std::shared_ptr<const Cells> cells) const;

 private:
  mutable std::mutex mutex_;  // one per sheet; a lock the sanitizer can see
  mutable std::shared_ptr<const Cells> cells_;
  mutable uint64_t built_at_ = 0;
  mutable bool frozen_ = false;
};

}  // namespace pelorix
