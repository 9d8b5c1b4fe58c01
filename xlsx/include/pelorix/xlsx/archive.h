// Read access to the parts of a zip archive held in memory, within ReadLimits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pelorix/xlsx/reader.h"

struct zip;
struct zip_file;

namespace pelorix::xlsx {

class Archive {
 public:
  // Opens the archive in `bytes`, which must outlive it. Throws Error when the bytes
  // are not a zip archive (an OLE compound file gets its own message: that is how
  // encrypted workbooks are stored).
  Archive(std::string_view bytes, const ReadLimits& limits);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool contains(const std::string& part) const;
  // The number of the entry that holds `part` (two names may find the same entry), -1
  // when absent.
  int64_t locate(const std::string& part) const;
  // The uncompressed size the archive declares for `part`, checked against the
  // per-part limits. Throws Error naming the part when it is missing or too large.
  uint64_t declared_size(const std::string& part) const;
  // The compressed size of `part` in the archive; 0 when missing.
  uint64_t compressed_size(const std::string& part) const;

  // Hands the inflated bytes of `part` to `sink` in pieces, in order. Throws Error
  // naming the part for a missing, encrypted, corrupt or oversized part; exceptions
  // from `sink` pass through.
  void stream(const std::string& part, const std::function<void(std::string_view)>& sink) const;

  // The same, piece by piece: each `next` fills `buffer` and gives the bytes read, 0 at
  // the end of the part. One reader at a time per archive.
  class PartReader {
   public:
    PartReader(const Archive& archive, const std::string& part);
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;
    std::size_t next(char* buffer, std::size_t capacity);

   private:
    const std::string& part_;
    zip_file* file_ = nullptr;
    uint64_t declared_ = 0, total_ = 0;
  };

 private:
  zip* zip_ = nullptr;
  ReadLimits limits_;
};

}  // namespace pelorix::xlsx
