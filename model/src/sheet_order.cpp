#include "pelorix/sheet_order.h"

#include <atomic>

namespace pelorix {

namespace {
std::atomic<uint64_t> g_epoch{0};
}  // namespace

void SheetOrder::invalidate() {
  absl::MutexLock lock(&mutex_);
  cells_.reset();
}

void SheetOrder::coordinates_moved() { g_epoch.fetch_add(1, std::memory_order_acq_rel); }

uint64_t SheetOrder::epoch() { return g_epoch.load(std::memory_order_acquire); }

std::shared_ptr<const SheetOrder::Cells> SheetOrder::cached() const {
  const uint64_t now = epoch();
  absl::MutexLock lock(&mutex_);
  if (cells_ && built_at_ == now) return cells_;
  return nullptr;
}

void SheetOrder::store(std::shared_ptr<const Cells> cells, uint64_t built_at) const {
  absl::MutexLock lock(&mutex_);
  cells_ = std::move(cells);
  built_at_ = built_at;
}

}  // namespace pelorix
