// Shared<T>: a reference-counted record guarded by a compact reader-writer lock,
// both in one allocation. Books, sheets, cells and comments are all Shared<...>:
// every holder sees the same record, and nothing is ever copied implicitly.
#pragma once

#include <memory>
#include <utility>

#include "absl/synchronization/mutex.h"

namespace pelorix {

template <class T>
class Shared {
  struct Block {
    template <class... Args>
    explicit Block(Args&&... args) : value(std::forward<Args>(args)...) {}
    mutable absl::Mutex mutex;  // 8 bytes: a sheet may hold millions of cells
    T value;
  };

 public:
  class ReadGuard {
   public:
    explicit ReadGuard(const Block& b) : block_(&b) { block_->mutex.ReaderLock(); }
    ~ReadGuard() { block_->mutex.ReaderUnlock(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    const T& operator*() const { return block_->value; }
    const T* operator->() const { return &block_->value; }

   private:
    const Block* block_;
  };

  class WriteGuard {
   public:
    explicit WriteGuard(Block& b) : block_(&b) { block_->mutex.WriterLock(); }
    ~WriteGuard() { block_->mutex.WriterUnlock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    T& operator*() const { return block_->value; }
    T* operator->() const { return &block_->value; }

   private:
    Block* block_;
  };

  Shared() = default;  // empty handle; only valid as a placeholder

  template <class... Args>
  static Shared make(Args&&... args) {
    Shared s;
    s.block_ = std::make_shared<Block>(std::forward<Args>(args)...);
    return s;
  }

  ReadGuard read() const { return ReadGuard(*block_); }
  WriteGuard write() const { return WriteGuard(*block_); }

  explicit operator bool() const { return block_ != nullptr; }
  // Identity: two handles are equal when they hold the same record.
  friend bool operator==(const Shared& a, const Shared& b) { return a.block_ == b.block_; }

 private:
  std::shared_ptr<Block> block_;
};

}  // namespace pelorix
