// Read access to the parts of a zip archive held in memory, within ReadLimits: the
// directory (zip64 included) is read once, and each part is inflated whole into a
// buffer of the size the archive declares for it, then checked against its CRC.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace pelorix::xlsx {

// Bounds on what a workbook's archive may make us inflate, and its cells copy. The
// sizes are those the archive declares for its parts; a part that inflates beyond its
// declared size is an error, so the bounds hold for what is really read. Enforced in
// archive.cpp (each part), reader.cpp (all parts together) and worksheet.cpp (copies).
struct ReadLimits {
  uint64_t max_part_size = uint64_t{1} << 30;   // one part, uncompressed
  uint64_t max_total_size = uint64_t{4} << 30;  // every part read, uncompressed
  // Uncompressed over compressed size, for parts above kRatioFloor and for all parts
  // read together: ordinary sheets stay far below it, archives built to exhaust memory
  // far above.
  double max_ratio = 200.0;
  static constexpr uint64_t kRatioFloor = uint64_t{1} << 20;
  // The text that copies of shared formulas add to the cells (a formula written once
  // for a range is read out for each cell of it).
  uint64_t max_formula_size = uint64_t{256} << 20;
};

// The bytes of one part: a view into the archive for a stored entry, else a buffer of
// their own. A large buffer hands its pages back as the reader moves on.
class PartBytes {
 public:
  PartBytes() = default;
  static PartBytes view_of(std::string_view stored);
  static PartBytes allocate(std::size_t size);
  ~PartBytes() { free(); }
  PartBytes(PartBytes&& other) noexcept { *this = std::move(other); }
  PartBytes& operator=(PartBytes&& other) noexcept;
  char* data() { return data_; }  // written only when allocated here
  std::size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }
  // No byte before `offset` is read again: a mapped buffer returns their memory.
  void release_before(std::size_t offset);
  // No byte of [begin, end) is read again (a piece parsed apart from the others): a
  // mapped buffer returns the memory of the whole pages among them.
  void release(std::size_t begin, std::size_t end);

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
  // The CRC and uncompressed size the archive declares for `part`, which an inflated
  // part is checked against, in one number; 0 when missing.
  uint64_t checksum(const std::string& part) const;

  // Checks the sizes all of `parts` declare together against max_total_size and, above
  // the floor, max_ratio, before a byte of them is inflated: many small parts, each
  // below the ratio's floor, must not add up to a bomb. Throws Error.
  void check_together(const std::vector<std::string>& parts) const;

  // Inflates `part` whole and checks it, then hands its bytes to `sink` in pieces, in
  // order, until it returns false. Throws Error naming the part for a missing,
  // encrypted, corrupt or oversized part, or one that inflates past or short of its
  // declared size or fails its CRC: no byte of such a part reaches `sink`. Exceptions
  // from `sink` pass through.
  void stream(const std::string& part, const std::function<bool(std::string_view)>& sink) const;
  // The same checks, the part's bytes then handed over whole (for a reader that splits
  // them into pieces of its own).
  PartBytes inflate(const std::string& part) const;

  // A part as stored, for copying it into another archive without inflating it.
  struct Stored {
    std::string_view bytes;  // after the local header: compressed, or the part itself
    uint32_t crc;
    uint64_t size;           // uncompressed
    uint16_t method;         // 0 stored, 8 deflated
  };
  // Throws Error naming the part when it is missing, encrypted or unreadable; the
  // read limits do not apply (nothing is inflated).
  Stored raw(const std::string& part) const;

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
