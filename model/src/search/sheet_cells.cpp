// The sheet order and the other searches that read the cell map directly.
#include <algorithm>
#include <utility>

#include "pelorix/search/operations.h"
#include "pelorix/search/parallel.h"

namespace pelorix::search {

namespace {

// One cell to be put in order: its current coordinate (read once, under its own
// lock) and its map key, which is unique and breaks ties between cells that a
// shared record has moved onto the same coordinate.
struct Keyed {
  uint64_t key;
  uint64_t map_key;
  const CellHandle* cell;
};

void sort_keyed(std::vector<Keyed>& cells) {
  parallel_sort(cells.begin(), cells.end(), [](const Keyed& a, const Keyed& b) {
    return a.key != b.key ? a.key < b.key : a.map_key < b.map_key;
  });
}

uint64_t current_key(const CellHandle& cell) { return cell.read()->coordinate().key(); }

// The map's cells with their map keys, in the map's own order.
std::vector<std::pair<uint64_t, const CellHandle*>> map_entries(const SheetRecord& sheet) {
  std::vector<std::pair<uint64_t, const CellHandle*>> entries;
  entries.reserve(sheet.cells.size());
  for (const auto& [coord, cell] : sheet.cells) entries.emplace_back(coord.key(), &cell);
  return entries;
}

std::shared_ptr<const SheetOrder::Cells> build_order(const SheetRecord& sheet) {
  const auto entries = map_entries(sheet);
  auto keyed = parallel_collect<Keyed>(entries.size(), [&](std::size_t i) -> std::optional<Keyed> {
    return Keyed{current_key(*entries[i].second), entries[i].first, entries[i].second};
  });
  sort_keyed(keyed);
  // The order owns its handles: should a change ever miss invalidating it, a search
  // sees a stale list of live cells, never freed memory.
  struct Owned {
    std::vector<CellHandle> handles;
    SheetOrder::Cells cells;
  };
  auto owned = std::make_shared<Owned>();
  owned->handles.reserve(keyed.size());
  owned->cells.reserve(keyed.size());
  for (const auto& k : keyed) owned->handles.push_back(*k.cell);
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
    const Coordinate at = entries[i].second->read()->coordinate();
    if (at.row < r0 || at.row > r1 || at.column < c0 || at.column > c1) return std::nullopt;
    return Keyed{at.key(), entries[i].first, entries[i].second};
  });
  sort_keyed(kept);
  CellList out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back(*k.cell);
  return out;
}

}  // namespace pelorix::search
