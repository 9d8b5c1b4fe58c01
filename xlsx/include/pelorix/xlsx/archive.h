// Read access to the parts of a zip archive held in memory, within ReadLimits: the
// directory (zip64 included) is read once, and each part is inflated whole into a
// buffer of the size the archive declares for it, then checked against its CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "pelorix/xlsx/reader.h"

namespace pelorix::xlsx {

// The bytes of one part: a view into the archive for a stored entry, else a buffer of
// their own. A large buffer hands its pages back as the reader moves on.
class PartBytes {
 public:
  PartBytes() = default;
  static PartBytes view_of(std::string_view stored);
  static PartBytes allocate(std::size_t size);
  ~PartBytes();
  PartBytes(PartBytes&& other) noexcept;
  PartBytes& operator=(PartBytes&& other) noexcept;

  char* data() { return data_; }  // written only when allocated here
  std::size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }
  // No byte before `offset` is read again: a mapped buffer returns their memory.
  void release_before(std::size_t offset);

 private:
  void free();
  char* data_ = nullptr;
  std::size_t size_ = 0;
  enum class Owner : uint8_t { None, Heap, Mapping } owner_ = Owner::None;
  std::size_t released_ = 0;  // bytes unmapped from the start of a mapping
};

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
  // The uncompressed size the archive declares for `part`, checked against the
  // per-part limits. Throws Error naming the part when it is missing or too large.
  uint64_t declared_size(const std::string& part) const;

  // The inflated bytes of `part`. Throws Error naming the part for a missing,
  // encrypted, corrupt or oversized part, or one that inflates past or short of its
  // declared size or fails its CRC.
  PartBytes read(const std::string& part) const;

  // The same bytes handed to `sink` in pieces, in order, until it returns false.
  // Exceptions from `sink` pass through.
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
  std::string_view stored_bytes(const std::string& part, const Entry& e) const;

  std::string_view bytes_;
  ReadLimits limits_;
  std::vector<Entry> entries_;
  absl::flat_hash_map<std::string_view, std::size_t> by_name_;  // the first entry of a name
};

}  // namespace pelorix::xlsx
