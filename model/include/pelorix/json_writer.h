// The export document of a book: compact JSON in UTF-8, the system's only output
// format. Consumers parse it by key, so the key order, the keys left out and the
// number layouts are fixed.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "pelorix/book.h"

namespace pelorix {

// One growing byte buffer written through a raw cursor: a writer asks for room for
// its longest possible output, then writes without further checks. Growing copies
// only the bytes written, and nothing is zero-filled.
class ByteBuffer {
 public:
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

  std::string_view view() const { return {bytes_.get(), size_}; }
  std::size_t size() const { return size_; }

 private:
  void grow(std::size_t n);
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The document of `book`. The caller holds the book's read lock; each sheet is
// written under its read lock, each cell and comment under its own read lock,
// taken one at a time.
ByteBuffer write_book_json(const BookRecord& book);

}  // namespace pelorix
