// Builds a zip archive in memory: parts added whole are deflated (libdeflate) on the
// pool when the archive is finished, all parts at once and a large part in pieces;
// parts copied from another archive keep their compressed bytes as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pelorix/xlsx/archive.h"

namespace pelorix::xlsx {

class ZipWriter {
 public:
  // `level` is libdeflate's (1 to 12).
  explicit ZipWriter(int level = kDefaultLevel);

  // A part to deflate, in the order parts are added.
  void add(std::string name, std::string data);
  // `part` of `from` stored under `name` as it is in `from`: compressed bytes, CRC and
  // sizes copied, nothing inflated. `from` must outlive finish(). Throws Error naming
  // the part when it is missing.
  void add_copy(const Archive& from, const std::string& part, std::string name);

  // Compresses what is still to compress and lays out the archive (zip64 records when
  // a size, an offset or the number of parts needs them). Exceptions of compression
  // pass through; the writer is spent either way.
  std::string finish();

  // Files as small as the common writers' (zlib's default level) at a third less time
  // than libdeflate's level 6.
  static constexpr int kDefaultLevel = 5;
  // Parts longer than this are compressed in independent pieces of this size, each
  // ended on a byte boundary by an empty stored block and joined into one stream.
  static constexpr std::size_t kPieceSize = std::size_t{1} << 20;

 private:
  struct Entry {
    std::string name;
    std::string data;             // to deflate; emptied once compressed
    std::string_view compressed;  // copied entries: bytes of the source archive
    std::string deflated;         // added entries, once compressed
    uint32_t crc = 0;
    uint64_t size = 0;
    uint16_t method = 8;
    bool copied = false;
  };
  void compress_all();
  static void put_entry_fields(std::string& out, uint16_t version, const Entry& e, uint64_t compressed, bool zip64);

  int level_;
  std::vector<Entry> entries_;
};

// Tests: called with the number of each piece before it is compressed, on the
// thread that compresses it; an exception it throws fails the write. Empty to stop.
void set_compression_hook_for_testing(std::function<void(std::size_t piece)> hook);

// The CRC-32 of two byte runs one after the other, from the CRC of each and the
// length of the second.
uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length);

}  // namespace pelorix::xlsx
