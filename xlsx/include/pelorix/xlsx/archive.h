// Read access to the parts of a zip archive held in memory, within ReadLimits: the
// directory (zip64 included) is read once, and each part is inflated whole into a
// buffer of the size the archive declares for it, then checked against its CRC.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "pelorix/xlsx/reader.h"

namespace pelorix::xlsx {

class Archive {
 public:
  // Reads the directory of the archive in `bytes`, which must outlive it. Throws Error
  // when the bytes are not a zip archive (an OLE compound file gets its own message:
  // that is how encrypted workbooks are stored). Once made, an archive may be read
  // from any number of threads at once.
  Archive(std::string_view bytes, const ReadLimits& limits);
  Archive(const Archive&) = delete;  // the name index views the entries in place
  Archive& operator=(const Archive&) = delete;

  bool contains(const std::string& part) const;
  // Every entry's name, in the archive's order.
  std::vector<std::string> names() const;
  // The number of the entry that holds `part` (two names may find the same entry), -1
  // when absent.
  int64_t locate(const std::string& part) const;
  // The uncompressed size the archive declares for `part`, checked against the
  // per-part limits. Throws Error naming the part when it is missing or too large.
  uint64_t declared_size(const std::string& part) const;
  // The compressed size of `part` in the archive; 0 when missing.
  uint64_t compressed_size(const std::string& part) const;

  // Inflates `part` whole and checks it, then hands its bytes to `sink` in pieces, in
  // order, until it returns false. Throws Error naming the part for a missing,
  // encrypted, corrupt or oversized part, or one that inflates past or short of its
  // declared size or fails its CRC: no byte of such a part reaches `sink`. Exceptions
  // from `sink` pass through.
  void stream(const std::string& part, const std::function<bool(std::string_view)>& sink) const;

 private:
  struct Entry {
    std::string name;  // as stored, '\' separators made '/'
    uint64_t compressed_size, size, local_header;
    uint32_t crc;
    uint16_t method, flags;
  };
  void read_directory(std::string_view directory, uint64_t count);
  const Entry* find(const std::string& part) const;  // nullptr when absent
  const Entry& entry(const std::string& part) const;  // checked against the limits
  std::string_view stored_bytes(const std::string& part, const Entry& e) const;  // after the local header

  std::string_view bytes_;
  ReadLimits limits_;
  std::vector<Entry> entries_;
  absl::flat_hash_map<std::string_view, std::size_t> by_name_;  // the first entry of a name
};

}  // namespace pelorix::xlsx
