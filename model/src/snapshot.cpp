#include "pelorix/snapshot.h"

#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "pelorix/search/parallel.h"

namespace pelorix {
namespace {

// The map's cells in sheet order, by their map keys: nothing has moved a fresh
// snapshot's cells, so each key is its cell's coordinate.
std::vector<CellHandle> sorted_cells(const SheetRecord& sheet) {
  std::vector<std::pair<uint64_t, const CellHandle*>> keyed;
  keyed.reserve(sheet.cells.size());
  for (const auto& [at, cell] : sheet.cells) keyed.emplace_back(at.key(), &cell);
  search::parallel_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CellHandle> cells;
  cells.reserve(keyed.size());
  for (const auto& k : keyed) cells.push_back(*k.second);
  return cells;
}

// Every cell keeps its text form; sets sizes[i + 1] to the size of cell i's (a
// CompactText holds at most 4 GiB - 1 bytes).
void keep_text_forms(const std::vector<CellHandle>& cells, std::vector<uint32_t>& sizes) {
  sizes.resize(cells.size() + 1);
  search::parallel_for(cells.size(), [&](std::size_t i) {
    const CellHandle& cell = cells[i];
    // Not shared yet: only this import reaches the record. Numbers and dates are
    // formatted here, once.
    if (!cell.unlocked().value().has_stored_text_form()) cell.unshared().keep_text_form();
    sizes[i + 1] = static_cast<uint32_t>(cell.unlocked().value().stored_text_form().size());
  });
}

std::shared_ptr<const SnapshotIndex> build_index(std::vector<CellHandle> in_order) {
  auto index = std::make_shared<SnapshotIndex>();
  index->cells = std::move(in_order);
  const std::vector<CellHandle>& cells = index->cells;
  std::vector<uint32_t>& offsets = index->offsets;
  keep_text_forms(cells, offsets);
  uint64_t end = 0;
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    end += offsets[i];
    if (end > std::numeric_limits<uint32_t>::max()) {
      std::vector<uint32_t>().swap(offsets);  // no buffer: see SnapshotIndex
      return index;
    }
    offsets[i] = static_cast<uint32_t>(end);
  }
  index->texts.resize(end);
  search::parallel_for(cells.size(), [&](std::size_t i) {
    const std::string_view text = cells[i].unlocked().value().stored_text_form();
    if (!text.empty()) std::memcpy(index->texts.data() + offsets[i], text.data(), text.size());
  });
  return index;
}

}  // namespace

void seal_snapshot(SheetRecord& sheet, std::vector<CellHandle>* cells_in_order) {
  // A snapshot never changes, so its sheet order and its texts are built here, once,
  // for every search and every `cells` reading to share. The index is the snapshot's
  // one sheet order: its searches never ask the sheet's order cache.
  sheet.sealed.index = build_index(cells_in_order ? std::move(*cells_in_order) : sorted_cells(sheet));
}

}  // namespace pelorix
