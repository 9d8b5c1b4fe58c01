// The export document of a book: compact JSON in UTF-8, the system's only output
// format. Consumers parse it by key, so the key order, the keys left out and the
// number layouts are fixed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "pelorix/book.h"

namespace pelorix {

// Where a ByteBuffer keeps its bytes: the C heap, unless its owner supplies a
// block of its own (the Python side has the document written straight into the
// result str). The storage owns the block; the buffer only writes into it. A
// storage may also re-encode, as they are committed, the bytes that are not ASCII:
// the bytes are then the storage's business, no longer UTF-8 throughout.
class ByteStorage {
 public:
  // The block at `bytes` (nullptr the first time) resized to `capacity` bytes, its
  // first `size` bytes kept. Throws std::bad_alloc when there is no room.
  virtual char* resize(char* bytes, std::size_t size, std::size_t capacity) = 0;

  struct Committed {
    char* bytes;       // the block, moved or not
    std::size_t size;  // the size after re-encoding
  };
  // Called at each commit of bytes that hold one above 0x7F: those are the bytes
  // from `from` to `size`, whole UTF-8 sequences. The storage may move the block
  // (`capacity` bytes long, its first `size` bytes kept) and re-encode those bytes
  // in place into as many or fewer.
  virtual Committed on_non_ascii(char* bytes, std::size_t from, std::size_t size, std::size_t capacity) {
    (void)from;
    (void)capacity;
    return {bytes, size};
  }
  // Called when the bytes past `size` are dropped.
  virtual void on_truncate(std::size_t size) { (void)size; }

 protected:
  ~ByteStorage() = default;
};

// One growing byte buffer written through a raw cursor: a writer asks for room for
// its longest possible output, then writes without further checks. Nothing is
// zero-filled. It notes whether every byte committed so far is ASCII, so that a
// reader of the bytes can skip decoding them.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(ByteStorage& storage) : storage_(&storage) {}
  ByteBuffer(ByteBuffer&& o) noexcept { take(o); }
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~ByteBuffer() { release(); }

  // At least `n` writable bytes at the cursor.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return bytes_ + size_;
  }
  // Moves the cursor to `end`, a pointer into the room last asked for, and checks
  // the new bytes for one above 0x7F. A storage sees every commit that holds such a
  // byte; without one, only the first such byte matters.
  void commit(const char* end) {
    const std::size_t from = size_;
    size_ = static_cast<std::size_t>(end - bytes_);
    if ((storage_ || !non_ascii_) && any_non_ascii(bytes_ + from, end)) committed_non_ascii(from);
  }
  // The same for a writer that knows from its sources whether the bytes hold one
  // above 0x7F (reading back bytes just written waits for the stores). A wrong
  // `non_ascii` false would leave bytes the storage must know of unseen.
  void commit(const char* end, bool non_ascii) {
    const std::size_t from = size_;
    size_ = static_cast<std::size_t>(end - bytes_);
    if (non_ascii && (storage_ || !non_ascii_)) committed_non_ascii(from);
  }
  void append(std::string_view s);
  void reserve(std::size_t n) { room(n); }
  void clear() { size_ = 0; }
  // Drops the bytes past `size`. The ASCII note stays as it was (on the safe side).
  void truncate(std::size_t size) {
    size_ = size < size_ ? size : size_;
    if (storage_) storage_->on_truncate(size_);
  }
  // Asks for the cache line `distance` bytes past the cursor, soon to be written.
  void prefetch_for_write(std::size_t distance) const {
    if (distance < capacity_ - size_) __builtin_prefetch(bytes_ + size_ + distance, 1);
  }

  std::string_view view() const { return {bytes_, size_}; }
  std::size_t size() const { return size_; }
  // True when no byte committed so far (truncated ones included) is above 0x7F.
  bool ascii() const { return !non_ascii_; }

 private:
  static bool any_non_ascii(const char* begin, const char* end);
  void committed_non_ascii(std::size_t from);
  void grow(std::size_t n);
  void release();
  void take(ByteBuffer& o) noexcept {
    storage_ = o.storage_;
    bytes_ = std::exchange(o.bytes_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    non_ascii_ = std::exchange(o.non_ascii_, false);
  }

  ByteStorage* storage_ = nullptr;  // nullptr: the C heap, owned by the buffer
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool non_ascii_ = false;
};

// How the export reads cell and comment records.
enum class RecordReads {
  Locked,           // each under its own read lock
  WritersExcluded,  // without locks: the caller guarantees that no writer runs
};

// Appends the document of `book` to `out`. The caller holds the book's read lock;
// each sheet is written under its read lock, and each cell and comment is read as
// `reads` says (under its own read lock, taken one at a time, by default).
void write_book_json(const BookRecord& book, ByteBuffer& out, RecordReads reads = RecordReads::Locked);
inline ByteBuffer write_book_json(const BookRecord& book) {
  ByteBuffer out;
  write_book_json(book, out);
  return out;
}

// Appends `text` (UTF-8) to `out` as a JSON string token, escaped as the document
// escapes its strings: for other writers of JSON lines (the command line's).
void append_json_string(std::string& out, std::string_view text);

}  // namespace pelorix
