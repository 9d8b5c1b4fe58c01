// Builds a zip archive in memory: parts are deflated (libdeflate) in pieces on the
// pool while the caller goes on adding them, a large part in several pieces joined
// into one stream; parts copied from another archive keep their compressed bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/base/parallel.h"
#include "pelorix/xlsx/archive.h"

namespace pelorix::xlsx {

class ZipWriter {
 public:
  // `level` is libdeflate's (1 to 12).
  explicit ZipWriter(int level = kDefaultLevel);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A whole part to deflate. Parts are laid out in the order they are begun or added.
  void add(std::string name, std::string data);
  // `part` of `from` stored under `name` as it is in `from`: compressed bytes, CRC and
  // sizes copied, nothing inflated. `from` must outlive finish(). Throws Error naming
  // the part when it is missing.
  void add_copy(const Archive& from, const std::string& part, std::string name);

  // A part made of pieces that come in later: each is compressed as it comes, so a
  // large part is never held whole. Returns the part's number.
  std::size_t begin_part(std::string name);
  // The part's next piece (any size; about kPieceSize keeps the pool busy and the memory
  // low).
  void add_piece(std::size_t part, std::string data);
  // A place for a piece whose bytes are known only later (set_piece), before the
  // pieces added after it.
  std::size_t reserve_piece(std::size_t part);
  void set_piece(std::size_t part, std::size_t place, std::string data);

  // Waits for the compression (taking part in it) and hands the archive to `sink` in
  // order, with zip64 records when a size, an offset or the number of parts needs
  // them. Exceptions of compression or of `sink` pass through; the writer is spent
  // either way. A writer destroyed unfinished waits for its pieces and drops them.
  void finish(const std::function<void(std::string_view)>& sink);
  std::string finish();

  // Files as small as the common writers' (zlib's default level) at a third less time
  // than libdeflate's level 6.
  static constexpr int kDefaultLevel = 5;
  // Whole parts are cut into pieces of this size.
  static constexpr std::size_t kPieceSize = std::size_t{1} << 18;

 private:
  // A piece's bytes, then its compressed stream (ended on a byte boundary, its last
  // block not final: the part's stream ends with an empty final block) and CRC.
  struct Piece {
    std::string data;
    std::string deflated;
    uint64_t size = 0;
    uint32_t crc = 0;
    std::size_t number = 0;  // in the order pieces were handed in, for the test hook
  };
  struct Entry {
    std::string name;
    std::vector<Piece*> pieces;   // added entries, in order
    std::string_view compressed;  // copied entries: bytes of the source archive
    uint32_t crc = 0;
    uint64_t size = 0;
    uint16_t method = 8;
    bool copied = false;
  };
  void submit(Piece& piece);
  bool compress_next();  // one piece of the queue, on the calling thread; false when none
  void helper();
  void assemble(const std::function<void(std::string_view)>& sink);
  static void put_entry_fields(std::string& out, uint16_t version, const Entry& e, uint64_t compressed, bool zip64);

  int level_;
  std::vector<Entry> entries_;
  std::deque<Piece> pieces_;  // stable addresses
  std::size_t numbered_ = 0;

  std::mutex lock_;  // guards the queue and the failure
  std::deque<Piece*> queue_;
  std::size_t helpers_ = 0;
  std::exception_ptr failure_;
  TaskGroup tasks_;
};

// Tests: called with the number of each piece before it is compressed, on the
// thread that compresses it; an exception it throws fails the write. Empty to stop.
void set_compression_hook_for_testing(std::function<void(std::size_t piece)> hook);

// The CRC-32 of two byte runs one after the other, from the CRC of each and the
// length of the second.
uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length);

}  // namespace pelorix::xlsx
