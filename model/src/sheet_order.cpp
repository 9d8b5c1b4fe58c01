#include "pelorix/sheet_order.h"

#include <atomic>

namespace pelorix {

namespace {
std::atomic<uint64_t> g_epoch{0};
}  // namespace

void SheetOrder::invalidate() {
  std::lock_guard lock(mutex_);
  cells_.reset();
  frozen_ = false;
}

void SheetOrder::coordinates_moved() { g_epoch.fetch_add(1, std::memory_order_acq_rel); }

uint64_t SheetOrder::epoch() { return g_epoch.load(std::memory_order_acquire); }

std::shared_ptr<const SheetOrder::Cells> SheetOrder::cached() const {
  const uint64_t now = epoch();
  std::lock_guard lock(mutex_);
  if (cells_ && (frozen_ || built_at_ == now)) return cells_;
  return nullptr;
}

void SheetOrder::store(std::shared_ptr<const Cells> cells, uint64_t built_at) const {
  std::lock_guard lock(mutex_);
  cells_ = std::move(cells);
  built_at_ = built_at;
}

void SheetOrder::freeze(std::shared_ptr<const Cells> cells) const {
  std::lock_guard lock(mutex_);
  cells_ = std::move(cells);
  frozen_ = true;
}

}  // namespace pelorix
