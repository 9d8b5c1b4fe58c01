#include "pelorix/snapshot.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "pelorix/base/parallel.h"

namespace pelorix {
namespace {

// The import's cells in sheet order, a later cell at a coordinate replacing an
// earlier one: sorted by coordinate, then by arrival, keeping the last of each.
std::vector<CellHandle> in_sheet_order(std::vector<CellHandle> made) {
  std::vector<std::pair<uint64_t, std::size_t>> keyed;
  keyed.reserve(made.size());
  for (std::size_t i = 0; i < made.size(); ++i) keyed.emplace_back(made[i].unlocked().coordinate().key(), i);
  parallel_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a < b; });
  std::vector<CellHandle> cells;
  cells.reserve(keyed.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    if (k + 1 < keyed.size() && keyed[k + 1].first == keyed[k].first) continue;  // replaced later
    cells.push_back(std::move(made[keyed[k].second]));
  }
  return cells;
}

// Every cell keeps its text form; sets sizes[i + 1] to the size of cell i's in the
// buffer (a CompactText holds at most 4 GiB - 1 bytes), 0 for a counted text. True
// when some cell holds a counted text.
bool keep_text_forms(const std::vector<CellHandle>& cells, std::vector<uint32_t>& sizes) {
  sizes.resize(cells.size() + 1);
  std::atomic<bool> any_shared{false};
  parallel_for(cells.size(), [&](std::size_t i) {
    const CellHandle& cell = cells[i];
    // Not shared yet: only this import reaches the record. Numbers and dates are
    // formatted here, once.
    if (!cell.unlocked().value().has_stored_text_form()) cell.unshared().keep_text_form();
    const CellValue& value = cell.unlocked().value();
    if (value.shares_text()) {
      sizes[i + 1] = 0;
      any_shared.store(true, std::memory_order_relaxed);
    } else {
      sizes[i + 1] = static_cast<uint32_t>(value.stored_text_form().size());
    }
  });
  return any_shared.load();
}

// The cells holding a counted text, in order, each with the number of its text: a
// text that many cells share is searched once.
void list_shared_texts(SnapshotIndex& index) {
  absl::flat_hash_map<const char*, uint32_t> numbers;
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (index.offsets[i + 1] != 0) continue;  // sizes still: only an empty range can be shared
    const CellValue& value = index.cell(i).unlocked().value();
    if (!value.shares_text()) continue;
    const auto [at, added] = numbers.try_emplace(value.stored_text_form().data(), static_cast<uint32_t>(numbers.size()));
    index.shared.push_back({static_cast<uint32_t>(i), at->second});
  }
  index.distinct_shared = static_cast<uint32_t>(numbers.size());
}

std::shared_ptr<const SnapshotIndex> build_index(std::vector<CellHandle> in_order) {
  auto index = std::make_shared<SnapshotIndex>();
  index->cells = std::move(in_order);
  const std::vector<CellHandle>& cells = index->cells;
  std::vector<uint32_t>& offsets = index->offsets;
  if (keep_text_forms(cells, offsets)) list_shared_texts(*index);
  uint64_t end = 0;
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    end += offsets[i];
    if (end > SnapshotIndex::kMaxTexts) {
      std::vector<uint32_t>().swap(offsets);  // no buffer: see SnapshotIndex
      std::vector<SnapshotIndex::SharedText>().swap(index->shared);
      return index;
    }
    offsets[i] = static_cast<uint32_t>(end);
  }
  index->texts.resize(end);
  parallel_for(cells.size(), [&](std::size_t i) {
    if (offsets[i] == offsets[i + 1]) return;  // empty, or counted
    const std::string_view text = cells[i].unlocked().value().stored_text_form();
    std::memcpy(index->texts.data() + offsets[i], text.data(), text.size());
  });
  return index;
}

}  // namespace

std::size_t SnapshotIndex::lower_position(uint64_t key) const {
  std::size_t lo = 0, hi = size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (cell(mid).unlocked().coordinate().key() < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

std::optional<std::size_t> SnapshotIndex::position_of(Coordinate at) const {
  const std::size_t p = lower_position(at.key());
  if (p < size() && cell(p).unlocked().coordinate() == at) return p;
  return std::nullopt;
}

void seal_snapshot(SheetRecord& sheet, std::vector<CellHandle> made, bool in_order) {
  // A snapshot never changes, so its sheet order and its texts are built here, once,
  // for every search and every `cells` reading to share. The index is the snapshot's
  // one holder of its cells: its map stays empty.
  sheet.sealed.index = build_index(in_order ? std::move(made) : in_sheet_order(std::move(made)));
}

void seal_snapshot(SheetRecord& sheet, SnapshotIndex index) {
  sheet.sealed.index = std::make_shared<const SnapshotIndex>(std::move(index));
}

}  // namespace pelorix
