#include "pelorix/base/record_arena.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

// Under AddressSanitizer every piece is a heap block of its own, so that a use after
// release is caught as it would be for any other block.
#if defined(__SANITIZE_ADDRESS__)
#define PELORIX_PIECES_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIX_PIECES_FROM_HEAP 1
#endif
#endif

namespace pelorix {

#if PELORIX_PIECES_FROM_HEAP

void* RecordArena::allocate_elsewhere(std::size_t size) {  // never given a chunk
  if (void* piece = std::malloc(size)) return piece;
  throw std::bad_alloc();
}
void RecordArena::release(void* piece) noexcept { std::free(piece); }
void RecordArena::retire() noexcept {}

#else

// A chunk's count starts high by kOwned while the arena still hands out its pieces:
// pieces released meanwhile can never bring it to zero. Retiring the chunk trades
// that share for the number of pieces handed out.
struct alignas(64) RecordArena::Chunk {
  static constexpr int64_t kOwned = int64_t{1} << 40;
  std::atomic<int64_t> live{kOwned};
};

namespace {

// Chunks whose pieces are all gone, or not handed out yet, kept for the next imports
// (up to 16 MiB): a chunk fresh from the system costs a page fault per 4 KiB, which
// would cost an import of a sheet just freed more than all its pieces. Never destroyed: pieces may be released
// by threads still running at exit.
class ChunkCache {
 public:
  static constexpr std::size_t kMaxChunks = 256;

  void* take() {
    std::lock_guard lock(mutex_);
    if (chunks_.empty()) return nullptr;
    void* chunk = chunks_.back();
    chunks_.pop_back();
    return chunk;
  }
  // False when the cache is full: the caller frees the chunk.
  bool keep(void* chunk) {
    std::lock_guard lock(mutex_);
    if (chunks_.size() == kMaxChunks) return false;
    chunks_.push_back(chunk);
    return true;
  }

  ChunkCache() { chunks_.reserve(kMaxChunks); }

 private:
  std::mutex mutex_;
  std::vector<void*> chunks_;
};

ChunkCache& chunk_cache() {
  static ChunkCache& cache = *new ChunkCache;
  return cache;
}

// Chunks are mapped from the system, aligned to their size, apart from the heap:
// kept chunks would otherwise pin the heap's free space, and the heap then hands
// every large buffer of the next import out fresh, page fault by page fault. They
// are mapped a batch at a time and its pages made present in one call (a fault per
// 4 KiB costs a large import more than building its records); the rest of the batch
// waits in the cache.
constexpr std::size_t kChunksPerMap = 32;

void* map_chunks() {
  constexpr std::size_t kSize = RecordArena::kChunkSize, kBatch = kChunksPerMap * kSize;
  void* mapped = mmap(nullptr, kBatch + kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(mapped);
  char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kSize - 1) & ~(kSize - 1));
  if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
  if (char* tail = aligned + kBatch; tail < start + kBatch + kSize) munmap(tail, static_cast<std::size_t>(start + kBatch + kSize - tail));
  madvise(aligned, kBatch, MADV_POPULATE_WRITE);  // a hint: an older kernel faults them in one by one
  for (std::size_t k = 1; k < kChunksPerMap; ++k) {
    if (!chunk_cache().keep(aligned + k * kSize)) munmap(aligned + k * kSize, kSize);
  }
  return aligned;
}

void* new_chunk_memory() {
  if (void* memory = chunk_cache().take()) return memory;
  return map_chunks();
}

void free_chunk(void* chunk) noexcept {
  if (!chunk_cache().keep(chunk)) munmap(chunk, RecordArena::kChunkSize);
}

}  // namespace

void* RecordArena::allocate_elsewhere(std::size_t size) {
  retire();
  void* memory = new_chunk_memory();
  chunk_ = new (memory) Chunk;
  next_ = static_cast<char*>(memory) + sizeof(Chunk);
  end_ = static_cast<char*>(memory) + kChunkSize;
  return allocate(size);
}

void RecordArena::release(void* piece) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(piece) & ~std::uintptr_t{kChunkSize - 1};
  Chunk* chunk = reinterpret_cast<Chunk*>(address);
  // The last release sees every other holder's writes before the memory goes.
  if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) == 1) free_chunk(chunk);
}

void RecordArena::retire() noexcept {
  if (!chunk_) return;
  const int64_t change = static_cast<int64_t>(handed_out_) - Chunk::kOwned;
  if (chunk_->live.fetch_add(change, std::memory_order_acq_rel) + change == 0) free_chunk(chunk_);
  chunk_ = nullptr;
  next_ = end_ = nullptr;
  handed_out_ = 0;
}

#endif

}  // namespace pelorix
