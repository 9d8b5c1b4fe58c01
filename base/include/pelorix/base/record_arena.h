// Memory for the records an import makes by the hundred thousand: cell blocks and
// their long texts, handed out in order from chunks of 64 KiB. The records of one
// imported sheet are made together and mostly die together, so a piece costs a pointer
// bump where the heap's bins cost hundreds of instructions, and giving it back costs
// one count. Each chunk counts its live pieces and goes back to the heap with its
// last; a piece is never reused before that, so the arena serves records that are not
// replaced piecemeal one after the other: a snapshot's, and a loaded sheet's (changed
// in place; what its changes free stays held until its chunk empties).
#pragma once

#include <cstddef>

namespace pelorix {

class RecordArena {
 public:
  static constexpr std::size_t kChunkSize = 64 * 1024;
  static constexpr std::size_t kMaxPiece = 1024;  // larger pieces come from the heap

  RecordArena() = default;
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;
  // Pieces outlive the arena: it only hands them out.
  ~RecordArena() { retire(); }

  // `size` bytes aligned to 8 (size at most kMaxPiece). One thread at a time: the
  // importer that owns the arena. Throws std::bad_alloc.
  void* allocate(std::size_t size) {
    size = (size + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - next_) < size) return allocate_elsewhere(size);
    void* piece = next_;
    next_ += size;
    ++handed_out_;
    return piece;
  }
  // One piece less in its chunk, which goes back to the heap with its last piece.
  // Any thread, any time after `allocate`.
  static void release(void* piece) noexcept;

 private:
  struct Chunk;
  void* allocate_elsewhere(std::size_t size);  // in a new chunk (or, under ASan, the heap)
  void retire() noexcept;

  Chunk* chunk_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t handed_out_ = 0;  // pieces of chunk_ so far
};

}  // namespace pelorix
