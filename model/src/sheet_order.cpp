#include "pelorix/sheet_order.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "pelorix/base/parallel.h"

namespace pelorix {

namespace {

std::atomic<uint64_t> g_epoch{0};

// One map entry to be put in order by its record's coordinate, read once under the
// cell's own lock. Kept small (16 bytes): sorting moves these around.
struct Keyed {
  uint64_t key;
  uint32_t entry;
};

// The record's coordinate key, read under the cell's lock.
uint64_t record_key(const CellHandle& cell) { return cell.read()->coordinate().key(); }

}  // namespace

SortedCells sort_cells(const CellMap& map, const CoordinateBounds& within) {
  struct Entry {
    uint64_t map_key;
    const CellHandle* cell;
  };
  std::vector<Entry> entries;
  entries.reserve(map.size());
  for (const auto& [coord, cell] : map) entries.push_back({coord.key(), &cell});

  auto keyed = parallel_collect<Keyed>(entries.size(), [&](std::size_t i) -> std::optional<Keyed> {
    const Coordinate at = entries[i].cell->read()->coordinate();
    if (!within.contains(at)) return std::nullopt;
    return Keyed{at.key(), static_cast<uint32_t>(i)};
  });
  // The map key, unique, breaks ties between records that a copied sheet moved onto
  // one coordinate.
  parallel_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return entries[a.entry].map_key < entries[b.entry].map_key;
  });

  SortedCells out;
  out.cells.reserve(keyed.size());
  for (const Keyed& k : keyed) {
    out.cells.push_back(entries[k.entry].cell);
    out.keys_agree &= k.key == entries[k.entry].map_key;
  }
  if (!keyed.empty()) out.last_key = keyed.back().key;
  return out;
}

// ---- SheetOrder ---------------------------------------------------------------------

SheetOrder::SheetOrder(const SheetOrder& other) {
  std::lock_guard lock(other.mutex_);
  frozen_ = other.frozen_;
  kept_ = other.kept_;
  built_at_ = other.built_at_;
  last_key_ = other.last_key_;
  keys_agree_ = other.keys_agree_;
  added_ = other.added_;
}

void SheetOrder::coordinates_moved() { g_epoch.fetch_add(1, std::memory_order_acq_rel); }

uint64_t SheetOrder::epoch() { return g_epoch.load(std::memory_order_acquire); }

void SheetOrder::drop() const {
  frozen_.reset();
  kept_.reset();
  added_.clear();
  added_.shrink_to_fit();
}

void SheetOrder::invalidate() {
  std::lock_guard lock(mutex_);
  drop();
}

SheetOrder::Kept& SheetOrder::own() const {
  // Only orders hand out references to the kept order, and every order that holds it
  // is locked out meanwhile (this sheet's by its lock, a sharing copy's through the
  // use count); the fence pairs with the release of the last other holder, so its
  // reads come before the writes that follow.
  if (kept_.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return *kept_;
  }
  auto copy = std::make_shared<Kept>();
  copy->handles.reserve(kept_->handles.size() + kept_->handles.size() / 8 + 16);
  copy->handles = kept_->handles;  // the handles, not the cells: a count each
  copy->cells.reserve(copy->handles.capacity());
  for (const CellHandle& h : copy->handles) copy->cells.push_back(&h);
  kept_ = std::move(copy);
  return *kept_;
}

namespace {

// After handles grew by some slots at the end: cells[i] == &handles[i] again.
void point_at(std::vector<CellHandle>& handles, SheetOrder::Cells& cells, const CellHandle* old_data) {
  if (handles.data() != old_data) cells.clear();  // moved: every pointer is stale
  for (std::size_t i = cells.size(); i < handles.size(); ++i) cells.push_back(&handles[i]);
}

}  // namespace

void SheetOrder::append(const CellHandle& cell) {
  Kept& kept = own();
  const CellHandle* old_data = kept.handles.data();
  kept.handles.push_back(cell);
  point_at(kept.handles, kept.cells, old_data);
}

void SheetOrder::added(Coordinate at, const CellHandle& cell) noexcept {
  if (!kept_) return;  // no order kept: the next search builds one
  try {
    const uint64_t key = at.key();
    if (built_at_ != epoch()) {
      drop();  // stale anyway
    } else if (key > last_key_) {
      append(cell);
      last_key_ = key;
    } else if (keys_agree_ && added_.size() < std::max<std::size_t>(kept_->cells.size(), 1024)) {
      added_.push_back({key, cell});
    } else {
      drop();  // as many waiting as kept: building anew costs no more than merging
    }
  } catch (...) {  // out of memory: a missing order is rebuilt, a wrong one would mislead
    drop();
  }
}

// Merges the waiting cells into the kept order in one pass from the back: only the
// cells after the first insertion point move, and each moves once.
void SheetOrder::merge_added() const {
  std::sort(added_.begin(), added_.end(), [](const Added& a, const Added& b) { return a.key < b.key; });
  Kept& kept = own();
  auto& handles = kept.handles;
  const std::size_t n = handles.size(), k = added_.size();

  // Where each waiting cell goes: before old position at[j]. Found by galloping from
  // the previous one, so the reads grow as k log(n / k), never past a full pass.
  std::vector<std::size_t> at(k);
  std::size_t lo = 0;
  for (std::size_t j = 0; j < k; ++j) {
    const uint64_t key = added_[j].key;
    std::size_t step = 1, hi = lo;
    while (hi < n && record_key(handles[hi]) < key) {
      lo = hi + 1;
      hi = std::min(n, hi + step);
      step *= 2;
    }
    lo = static_cast<std::size_t>(std::partition_point(handles.begin() + lo, handles.begin() + hi,
                                                       [&](const CellHandle& h) { return record_key(h) < key; }) -
                                  handles.begin());
    at[j] = lo;
  }

  const CellHandle* old_data = handles.data();
  handles.resize(n + k);
  std::size_t end = n;  // old cells [at[j], end) still to move
  for (std::size_t j = k; j-- > 0;) {
    std::move_backward(handles.begin() + at[j], handles.begin() + end, handles.begin() + end + j + 1);
    handles[at[j] + j] = std::move(added_[j].cell);
    end = at[j];
  }
  point_at(handles, kept.cells, old_data);
  added_.clear();
}

std::shared_ptr<const SheetOrder::Cells> SheetOrder::build(const CellMap& map) const {
  const uint64_t built_at = epoch();  // before reading: a move meanwhile makes it stale
  SortedCells sorted = sort_cells(map);
  auto kept = std::make_shared<Kept>();
  // The order owns its handles: should a change ever miss telling it, a search sees
  // a stale list of live cells, never freed memory.
  kept->handles.reserve(sorted.cells.size());
  for (const CellHandle* c : sorted.cells) kept->handles.push_back(*c);
  point_at(kept->handles, kept->cells, nullptr);
  std::shared_ptr<const Cells> built(kept, &kept->cells);

  std::lock_guard lock(mutex_);
  if (frozen_) return frozen_;  // frozen meanwhile: that order stays
  kept_ = std::move(kept);
  built_at_ = built_at;
  last_key_ = sorted.last_key;
  keys_agree_ = sorted.keys_agree;
  added_.clear();  // they are in the map, so in the new order
  return built;
}

std::shared_ptr<const SheetOrder::Cells> SheetOrder::in_order(const CellMap& map) const {
  {
    std::lock_guard lock(mutex_);
    if (frozen_) return frozen_;
    if (kept_ && built_at_ == epoch()) {
      try {
        if (!added_.empty()) merge_added();
      } catch (...) {
        drop();
        throw;
      }
      // A size that differs means a change that forgot to tell: build anew.
      if (kept_->cells.size() == map.size()) return {kept_, &kept_->cells};
    }
  }
  return build(map);  // outside the lock: other searches may go on meanwhile
}

void SheetOrder::freeze(std::shared_ptr<const Cells> cells) const {
  std::lock_guard lock(mutex_);
  drop();
  frozen_ = std::move(cells);
}

}  // namespace pelorix
