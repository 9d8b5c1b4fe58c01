#include "pelorix/record_arena.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace pelorix {

// A chunk's count starts high by kOwned while the arena still hands out its pieces:
// pieces released meanwhile can never bring it to zero. Retiring the chunk trades
// that share for the number of pieces handed out.
struct alignas(64) RecordArena::Chunk {
  static constexpr int64_t kOwned = int64_t{1} << 40;
  std::atomic<int64_t> live{kOwned};
};

void* RecordArena::allocate(std::size_t size) {
  size = (size + 7) & ~std::size_t{7};
  if (static_cast<std::size_t>(end_ - next_) < size) {
    retire();
    void* memory = std::aligned_alloc(kChunkSize, kChunkSize);
    if (!memory) throw std::bad_alloc();
    chunk_ = new (memory) Chunk;
    next_ = static_cast<char*>(memory) + sizeof(Chunk);
    end_ = static_cast<char*>(memory) + kChunkSize;
  }
  void* piece = next_;
  next_ += size;
  ++handed_out_;
  return piece;
}

void RecordArena::release(void* piece) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(piece) & ~std::uintptr_t{kChunkSize - 1};
  Chunk* chunk = reinterpret_cast<Chunk*>(address);
  // The last release sees every other holder's writes before the memory goes.
  if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(chunk);
}

void RecordArena::retire() noexcept {
  if (!chunk_) return;
  const int64_t change = static_cast<int64_t>(handed_out_) - Chunk::kOwned;
  if (chunk_->live.fetch_add(change, std::memory_order_acq_rel) + change == 0) std::free(chunk_);
  chunk_ = nullptr;
  next_ = end_ = nullptr;
  handed_out_ = 0;
}

}  // namespace pelorix
