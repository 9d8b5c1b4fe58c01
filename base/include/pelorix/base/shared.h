// Shared<T>: a reference-counted record guarded by a compact reader-writer lock,
// both in one allocation. Books, sheets, cells and comments are all Shared<...>:
// every holder sees the same record, and nothing is ever copied implicitly.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

#include "absl/synchronization/mutex.h"
#include "pelorix/base/record_arena.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace pelorix {

namespace detail {
// The lock library is not built for ThreadSanitizer: under it, every lock and unlock
// is announced by hand, or the sanitizer would see no order between the holders.
#if defined(__SANITIZE_THREAD__)
inline constexpr unsigned kReadLock = __tsan_mutex_read_lock;
inline void announce_lock(void* m, unsigned flags) { __tsan_mutex_pre_lock(m, flags); }
inline void announce_locked(void* m, unsigned flags) { __tsan_mutex_post_lock(m, flags, 0); }
inline void announce_unlock(void* m, unsigned flags) { __tsan_mutex_pre_unlock(m, flags); }
inline void announce_unlocked(void* m, unsigned flags) { __tsan_mutex_post_unlock(m, flags); }
#else
inline constexpr unsigned kReadLock = 0;
inline void announce_lock(void*, unsigned) {}
inline void announce_locked(void*, unsigned) {}
inline void announce_unlock(void*, unsigned) {}
inline void announce_unlocked(void*, unsigned) {}
#endif

// A debug build of the lock library keeps a graph of every pair of locks ever held
// together, to report order inversions (by aborting the process). With one lock per
// cell that graph costs microseconds per acquisition and grows without bound. The
// lock order is fixed by design (book, sheet, one cell or comment), so it is off.
inline const bool lock_order_graph_off = [] {
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  return true;
}();

inline void read_lock(absl::Mutex& m) {
  announce_lock(&m, kReadLock);
  m.ReaderLock();
  announce_locked(&m, kReadLock);
}
inline void read_unlock(absl::Mutex& m) {
  announce_unlock(&m, kReadLock);
  m.ReaderUnlock();
  announce_unlocked(&m, kReadLock);
}
inline void write_lock(absl::Mutex& m) {
  announce_lock(&m, 0);
  m.WriterLock();
  announce_locked(&m, 0);
}
inline void write_unlock(absl::Mutex& m) {
  announce_unlock(&m, 0);
  m.WriterUnlock();
  announce_unlocked(&m, 0);
}
}  // namespace detail

template <class T>
class Shared {
  // The count lives in the block, so a handle is one pointer: a sheet's cell map
  // stores one per cell, and a cell block (lock, count, 24-byte record) fits 40 bytes.
  struct Block {
    template <class... Args>
    explicit Block(Args&&... args) : value(std::forward<Args>(args)...) {}
    mutable absl::Mutex mutex;  // 8 bytes: a sheet may hold millions of cells
    std::atomic<std::size_t> holders{1};  // and kInArena for a block from a RecordArena
    T value;
  };
  static constexpr std::size_t kInArena = std::size_t{1} << (8 * sizeof(std::size_t) - 1);
  static constexpr std::size_t kCount = kInArena - 1;

  static void destroy(Block* block) noexcept {
    if (block->holders.load(std::memory_order_relaxed) & kInArena) {
      block->~Block();
      RecordArena::release(block);
    } else {
      delete block;
    }
  }

 public:
  class ReadGuard {
   public:
    explicit ReadGuard(const Block& b) : block_(&b) { detail::read_lock(block_->mutex); }
    ~ReadGuard() { detail::read_unlock(block_->mutex); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    const T& operator*() const { return block_->value; }
    const T* operator->() const { return &block_->value; }

   private:
    const Block* block_;
  };

  class WriteGuard {
   public:
    explicit WriteGuard(Block& b) : block_(&b) { detail::write_lock(block_->mutex); }
    ~WriteGuard() { detail::write_unlock(block_->mutex); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    T& operator*() const { return block_->value; }
    T* operator->() const { return &block_->value; }

   private:
    Block* block_;
  };

  // A handle that is not a holder: one pointer, copied without touching the record's
  // count. Valid only while a Shared keeps the record (a walk over a map that nothing
  // changes meanwhile keeps such handles in its tables).
  class Ref {
   public:
    Ref() = default;  // no record: only valid as a placeholder
    explicit operator bool() const { return block_ != nullptr; }
    ReadGuard read() const { return ReadGuard(*block_); }
    const T& unlocked() const { return block_->value; }  // on the guarantees of Shared::unlocked
    void prefetch() const { __builtin_prefetch(block_, 1); }

   private:
    friend class Shared;
    explicit Ref(const Block* block) : block_(block) {}
    const Block* block_ = nullptr;
  };

  Shared() = default;  // empty handle; only valid as a placeholder
  Shared(const Shared& o) noexcept : block_(o.block_) {
    if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  Shared(Shared&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  Shared& operator=(Shared o) noexcept {  // copy and move alike
    std::swap(block_, o.block_);
    return *this;
  }
  ~Shared() {
    if (!block_) return;
    // The last holder sees every earlier holder's writes before it frees the block. The
    // only holder (most records of a sheet being dropped) skips the atomic write: no
    // other handle exists to copy from meanwhile.
    if ((block_->holders.load(std::memory_order_acquire) & kCount) == 1 ||
        (block_->holders.fetch_sub(1, std::memory_order_acq_rel) & kCount) == 1)
      destroy(block_);
  }

  template <class... Args>
  static Shared make(Args&&... args) {
    Shared s;
    s.block_ = new Block(std::forward<Args>(args)...);
    return s;
  }
  // The same, the block taken from `arena` when one is given (a snapshot importer's).
  template <class... Args>
  static Shared make_in(RecordArena* arena, Args&&... args) {
    if (!arena) return make(std::forward<Args>(args)...);
    void* memory = arena->allocate(sizeof(Block));
    Shared s;
    try {
      s.block_ = new (memory) Block(std::forward<Args>(args)...);
    } catch (...) {
      RecordArena::release(memory);
      throw;
    }
    s.block_->holders.store(1 | kInArena, std::memory_order_relaxed);  // not yet shared
    return s;
  }

  ReadGuard read() const { return ReadGuard(*block_); }
  WriteGuard write() const { return WriteGuard(*block_); }

  // The record without taking its lock, for a reader that knows no writer can run
  // meanwhile. Two such guarantees exist, and each caller names the one it relies on:
  // - every change of a writable record happens in a call that holds the interpreter
  //   lock, so a reader that keeps that lock for its whole run (pool workers included,
  //   since the caller waits for them) excludes every writer;
  // - a snapshot record is never written after `seal_snapshot`.
  const T& unlocked() const { return block_->value; }
  // The same record to keep in it what a reader derived from it (a cell's text form),
  // on the first guarantee alone: every reader of a writable record holds the
  // interpreter lock as well, so none runs meanwhile but the caller's own pool
  // workers, and the caller lets one of them at a time touch the record.
  T& unlocked_for_keeping() const { return block_->value; }
  // The record of a handle that no other thread can reach yet (an importer's fresh
  // record, before its sheet is handed out), written without its lock.
  T& unshared() const { return block_->value; }

  // Starts loading the block (count, lock and the record's start) into the cache, for
  // a loop about to copy or read many handles whose records are far apart. A hint:
  // it reads nothing. Asked for writing, since copying a handle writes its count.
  void prefetch() const { __builtin_prefetch(block_, 1); }

  Ref ref() const { return Ref(block_); }
  // The holding handed over as a plain pointer and taken back, for a loop that moves
  // many handles about as plain values (sorting a sheet's cells before dropping them).
  // Every released Ref is adopted exactly once.
  Ref release() && noexcept { return Ref(std::exchange(block_, nullptr)); }
  static Shared adopt(Ref released) noexcept {
    Shared s;
    s.block_ = const_cast<Block*>(released.block_);
    return s;
  }

  explicit operator bool() const { return block_ != nullptr; }
  // Identity: two handles are equal when they hold the same record.
  friend bool operator==(const Shared& a, const Shared& b) { return a.block_ == b.block_; }

 private:
  Block* block_ = nullptr;
};

}  // namespace pelorix
