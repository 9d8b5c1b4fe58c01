// The cells of a sheet in sheet order (ascending row, then column), kept with the
// sheet so that searches do not sort on every call, and kept up to date while the
// sheet grows: a cell added after the last one is appended at once; other added
// cells wait in a short list that the next search merges in, in one linear pass.
// Changing a cell's value, formula or style leaves the order alone.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "pelorix/cell.h"
#include "pelorix/coordinate.h"

namespace pelorix {

using CellMap = absl::flat_hash_map<Coordinate, CellHandle>;

// Inclusive bounds on the coordinates a record carries.
struct CoordinateBounds {
  uint32_t first_row = 0, last_row = UINT32_MAX;
  uint16_t first_col = 0, last_col = UINT16_MAX;
  bool contains(Coordinate c) const {
    return c.row >= first_row && c.row <= last_row && c.column >= first_col && c.column <= last_col;
  }
};

struct SortedCells {
  std::vector<const CellHandle*> cells;  // into the map
  uint64_t last_key = 0;                 // the coordinate key of the last cell
  bool keys_agree = true;                // every record carries the key it is filed under
};

// The cells of `map` whose records lie `within`, in sheet order: by the coordinate
// each record carries, then by map key (unique), which orders records that a copied
// sheet moved onto one coordinate. Reads each record's coordinate once, under its
// lock, on the pool. The one sort into sheet order of a sheet's cells.
SortedCells sort_cells(const CellMap& map, const CoordinateBounds& within = {});

// Locking: every change (`added`, `invalidate`) comes with the sheet's write lock
// held, which excludes every search of the sheet. Searches hold the sheet's read lock,
// several at once, and take the order's own lock among themselves.
class SheetOrder {
 public:
  using Cells = std::vector<const CellHandle*>;  // point at handles the order owns

  SheetOrder() = default;
  // A copied sheet holds the same cells: it starts with the same order, shared
  // until either sheet changes it (the first change copies).
  SheetOrder(const SheetOrder& other);
  SheetOrder& operator=(const SheetOrder&) = delete;

  // A new cell was filed at `at`. Never fails: should keeping the order up to date
  // run out of memory, the order is dropped and the next search builds it anew.
  void added(Coordinate at, const CellHandle& cell) noexcept;
  // Cells were removed or moved: the next search builds the order anew.
  void invalidate();

  // Cells may also move through another sheet that shares them (a copied sheet):
  // deleting rows or columns anywhere bumps this process-wide count, and every kept
  // order made before is stale.
  static void coordinates_moved();
  static uint64_t epoch();

  // The cells of `map` in sheet order, for a caller that holds the sheet's read lock
  // (`map` is that sheet's cell map). Valid as long as the caller keeps the pointer,
  // even past a later change of the sheet (a change copies an order still in use).
  std::shared_ptr<const Cells> in_order(const CellMap& map) const;

  // For snapshots, whose cells no other sheet shares and nothing ever moves: keeps
  // `cells` whatever the epoch, so the order is built once for the snapshot's life.
  void freeze(std::shared_ptr<const Cells> cells) const;

 private:
  // The handles in sheet order, and the engine's input pointing at them:
  // cells[i] == &handles[i] for every i.
  struct Kept {
    std::vector<CellHandle> handles;
    Cells cells;
  };
  struct Added {
    uint64_t key;
    CellHandle cell;
  };

  std::shared_ptr<const Cells> build(const CellMap& map) const;
  void merge_added() const;
  void append(const CellHandle& cell);
  Kept& own() const;  // the kept order, copied first if anyone else holds it
  void drop() const;

  mutable std::mutex mutex_;  // among searches; a lock the sanitizer can see
  mutable std::shared_ptr<const Cells> frozen_;
  mutable std::shared_ptr<Kept> kept_;
  mutable uint64_t built_at_ = 0;  // the epoch the kept order is valid at
  mutable uint64_t last_key_ = 0;  // the last kept cell's coordinate key
  // Every kept cell is filed under the coordinate its record carries. Not so after a
  // copy moved shared records: then cells added before the end are not merged (the
  // order of records that claim one coordinate goes by their map keys, not kept).
  mutable bool keys_agree_ = true;
  mutable std::vector<Added> added_;  // added before the end, not merged yet
};

}  // namespace pelorix
