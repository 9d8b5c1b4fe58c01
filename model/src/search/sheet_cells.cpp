// The sheet order and the other searches that read the cell map directly.
#include <algorithm>
#include <utility>

#include "pelorix/search/operations.h"
#include "pelorix/search/parallel.h"

namespace pelorix::search {

namespace {

// The map's cells with their map keys, in the map's own order.
struct Entry {
  uint64_t map_key;
  const CellHandle* cell;
};

std::vector<Entry> map_entries(const SheetRecord& sheet) {
  std::vector<Entry> entries;
  entries.reserve(sheet.cells.size());
  for (const auto& [coord, cell] : sheet.cells) entries.push_back({coord.key(), &cell});
  return entries;
}

// One entry to be put in order by its cell's current coordinate, read once under the
// cell's own lock. Kept small (16 bytes): sorting moves these around.
struct Keyed {
  uint64_t key;
  uint32_t entry;
};

// Sorts into sheet order. The map key, unique, breaks ties between cells that a
// shared record has moved onto the same coordinate.
void sort_keyed(std::vector<Keyed>& keyed, const std::vector<Entry>& entries) {
  parallel_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return entries[a.entry].map_key < entries[b.entry].map_key;
  });
}

Keyed keyed_entry(const std::vector<Entry>& entries, std::size_t i) {
  return {entries[i].cell->read()->coordinate().key(), static_cast<uint32_t>(i)};
}

std::shared_ptr<const SheetOrder::Cells> build_order(const SheetRecord& sheet) {
  const auto entries = map_entries(sheet);
  std::vector<Keyed> keyed(entries.size());
  parallel_for(entries.size(), [&](std::size_t i) { keyed[i] = keyed_entry(entries, i); });
  sort_keyed(keyed, entries);
  // The order owns its handles: should a change ever miss invalidating it, a search
  // sees a stale list of live cells, never freed memory.
  struct Owned {
    std::vector<CellHandle> handles;
    SheetOrder::Cells cells;
  };
  auto owned = std::make_shared<Owned>();
  owned->handles.reserve(keyed.size());
  owned->cells.reserve(keyed.size());
  for (const auto& k : keyed) owned->handles.push_back(*entries[k.entry].cell);
  for (const auto& h : owned->handles) owned->cells.push_back(&h);
  return std::shared_ptr<const SheetOrder::Cells>(owned, &owned->cells);
}

}  // namespace

std::shared_ptr<const SheetOrder::Cells> sheet_order(const SheetRecord& sheet) {
  // A size that differs means a change that forgot to invalidate: rebuild.
  if (auto cached = sheet.order.cached(); cached && cached->size() == sheet.cells.size()) return cached;
  const uint64_t built_at = SheetOrder::epoch();
  auto order = build_order(sheet);
  sheet.order.store(order, built_at);
  return order;
}

CellList all_cells(const SheetRecord& sheet) {
  auto order = sheet_order(sheet);
  CellList out;
  out.reserve(order->size());
  for (const CellHandle* c : *order) out.push_back(*c);
  return out;
}

CellList get_cells_by_range(const SheetRecord& sheet, const RangeBounds& bounds) {
  const uint32_t r0 = bounds.start_row.value_or(1), r1 = bounds.end_row.value_or(1048576);
  const uint16_t c0 = bounds.start_col.value_or(1), c1 = bounds.end_col.value_or(16384);
  const auto entries = map_entries(sheet);
  auto kept = parallel_collect<Keyed>(entries.size(), [&](std::size_t i) -> std::optional<Keyed> {
    const Coordinate at = entries[i].cell->read()->coordinate();
    if (at.row < r0 || at.row > r1 || at.column < c0 || at.column > c1) return std::nullopt;
    return Keyed{at.key(), static_cast<uint32_t>(i)};
  });
  sort_keyed(kept, entries);
  CellList out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back(*entries[k.entry].cell);
  return out;
}

}  // namespace pelorix::search
