// The export document of a book: compact JSON in UTF-8, the system's only output
// format. Consumers parse it by key, so the key order, the keys left out and the
// number layouts are fixed.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "pelorix/book.h"

namespace pelorix {

// One growing byte buffer written through a raw cursor: a writer asks for room for
// its longest possible output, then writes without further checks. Nothing is
// zero-filled.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& o) noexcept
      : bytes_(std::move(o.bytes_)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    bytes_ = std::move(o.bytes_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    return *this;
  }

  // At least `n` writable bytes at the cursor.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return bytes_.get() + size_;
  }
  // Moves the cursor to `end`, a pointer into the room last asked for.
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }
  void append(std::string_view s);
  void reserve(std::size_t n) { room(n); }
  void clear() { size_ = 0; }
  void truncate(std::size_t size) { size_ = size < size_ ? size : size_; }
  // Asks for the cache line `distance` bytes past the cursor, soon to be written.
  void prefetch_for_write(std::size_t distance) const {
    if (distance < capacity_ - size_) __builtin_prefetch(bytes_.get() + size_ + distance, 1);
  }

  std::string_view view() const { return {bytes_.get(), size_}; }
  std::size_t size() const { return size_; }

 private:
  void grow(std::size_t n);
  struct Free {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, Free> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The document of `book`. The caller holds the book's read lock; each sheet is
// written under its read lock, each cell and comment under its own read lock,
// taken one at a time.
ByteBuffer write_book_json(const BookRecord& book);

}  // namespace pelorix
