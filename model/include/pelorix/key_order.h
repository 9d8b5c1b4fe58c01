// Visiting a sheet's cell map in the order of its keys (ascending row, then column)
// without touching a cell: the export and the file writer walk books this way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pelorix/cell.h"
#include "pelorix/coordinate.h"
#include "pelorix/sheet_order.h"

namespace pelorix {

// Visits the handles of a cell map in ascending order of their map keys, without
// touching a cell. Sheets are mostly dense: their cells fill much of the rectangle
// that bounds them, so each handle is filed in a table of that rectangle and the
// table is read back row by row, with no comparison. Sparse sheets, and small ones,
// take a comparison sort. Either way the tables hold the records' own addresses
// (CellHandle::Ref), read from the map in its slot order, so the walk never goes back
// to the map's slots, which key order would visit at random; the records are fetched
// ahead. Nothing may change the map during a walk.
class KeyOrder {
 public:
  // Calls visit(key, CellHandle::Ref) in key order while it returns true; false if it
  // stopped.
  template <class Visit>
  bool for_each(const CellMap& cells, Visit&& visit) {
    if (cells.size() < kSmall) return for_each_sorted(cells, visit);
    Coordinate low{UINT32_MAX, UINT16_MAX}, high{0, 0};
    for (const auto& entry : cells) {
      prefetch_slots_ahead(&entry);
      const Coordinate at = entry.first;
      low = {std::min(low.row, at.row), std::min(low.column, at.column)};
      high = {std::max(high.row, at.row), std::max(high.column, at.column)};
    }
    const uint64_t width = high.column - low.column + 1;
    const uint64_t area = (uint64_t{high.row} - low.row + 1) * width;
    if (area > kDenseArea * cells.size()) return for_each_sorted(cells, visit);

    table_.assign(area + kAhead, CellHandle::Ref());  // the tail keeps the look-ahead in bounds
    for (const auto& [at, handle] : cells) {
      prefetch_slots_ahead(&at);
      table_[(at.row - low.row) * width + (at.column - low.column)] = handle.ref();
    }
    const CellHandle::Ref* place = table_.data();
    for (uint64_t row = low.row; row <= high.row; ++row) {
      for (uint64_t column = low.column; column <= high.column; ++column, ++place) {
        if (place[kAhead]) place[kAhead].prefetch();
        if (*place && !visit(row << 16 | column, *place)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr std::size_t kSmall = 1024;
  static constexpr uint64_t kDenseArea = 4;  // at most this many places per cell
  static constexpr std::size_t kAhead = 16;

  // The map's slots lie in one array, read in its order by the passes over the map,
  // but not fast enough by the processor's own prefetching: the lines a little ahead
  // are asked for (past the array's end, a prefetch is harmless).
  static void prefetch_slots_ahead(const void* slot) {
    __builtin_prefetch(static_cast<const char*>(slot) + kSlotBytesAhead);
  }
  static constexpr std::size_t kSlotBytesAhead = 2048;

  template <class Visit>
  bool for_each_sorted(const CellMap& cells, Visit& visit) {
    sorted_.clear();
    sorted_.reserve(cells.size());
    for (const auto& [at, handle] : cells) {
      prefetch_slots_ahead(&at);
      sorted_.push_back({at.key(), handle.ref()});
    }
    std::sort(sorted_.begin(), sorted_.end(), [](const Filed& a, const Filed& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < sorted_.size(); ++i) {
      if (i + kAhead < sorted_.size()) sorted_[i + kAhead].cell.prefetch();
      if (!visit(sorted_[i].key, sorted_[i].cell)) return false;
    }
    return true;
  }

  struct Filed {
    uint64_t key;
    CellHandle::Ref cell;
  };
  std::vector<CellHandle::Ref> table_;
  std::vector<Filed> sorted_;
};

}  // namespace pelorix
