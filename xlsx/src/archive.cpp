#include "pelorix/xlsx/archive.h"

#include <zip.h>

#include <cstring>
#include <memory>

#include "pelorix/xlsx/error.h"

namespace pelorix::xlsx {
namespace {

constexpr unsigned char kOleMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

[[noreturn]] void fail(const std::string& part, const std::string& what) { throw Error(part + ": " + what); }

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

Archive::Archive(std::string_view bytes, const ReadLimits& limits) : limits_(limits) {
  if (bytes.size() >= sizeof kOleMagic && std::memcmp(bytes.data(), kOleMagic, sizeof kOleMagic) == 0) {
    throw Error(
        "not an .xlsx archive but an OLE compound file: an encrypted (password-protected) workbook or a legacy "
        ".xls file");
  }
  constexpr std::size_t kEndRecordSize = 22;  // the smallest archive is its end record
  if (bytes.size() < kEndRecordSize) throw Error("not an .xlsx file: not a zip archive");
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source) {
    zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip_) zip_source_free(source);
  }
  if (!zip_) {
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (code == ZIP_ER_NOZIP) throw Error("not an .xlsx file: not a zip archive");
    throw Error("not a readable zip archive: " + zip_error_text(code));
  }
  zip_error_fini(&error);
}

Archive::~Archive() {
  if (zip_) zip_discard(zip_);
}

// Names are compared exactly first (a hashed lookup), then ignoring case (a walk over
// the whole directory), as some writers spell parts otherwise than they refer to them.
int64_t Archive::locate(const std::string& part) const {
  const int64_t exact = zip_name_locate(zip_, part.c_str(), 0);
  return exact >= 0 ? exact : zip_name_locate(zip_, part.c_str(), ZIP_FL_NOCASE);
}

bool Archive::contains(const std::string& part) const { return locate(part) >= 0; }

uint64_t Archive::declared_size(const std::string& part) const {
  const int64_t index = locate(part);
  if (index < 0) fail(part, "missing from the archive");
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) != (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) {
    fail(part, "unreadable zip entry");
  }
  if (st.size > limits_.max_part_size) {
    fail(part, "declares " + std::to_string(st.size) + " bytes uncompressed, above the limit of " +
                   std::to_string(limits_.max_part_size) + " (max_part_size)");
  }
  if (st.size > ReadLimits::kRatioFloor &&
      static_cast<double>(st.size) > limits_.max_ratio * static_cast<double>(st.comp_size)) {
    fail(part, "compression ratio " + std::to_string(st.size / (st.comp_size ? st.comp_size : 1)) +
                   ":1 is above the limit of " + std::to_string(static_cast<uint64_t>(limits_.max_ratio)) +
                   ":1 (max_ratio)");
  }
  return st.size;
}

uint64_t Archive::compressed_size(const std::string& part) const {
  const int64_t index = locate(part);
  zip_stat_t st;
  zip_stat_init(&st);
  if (index < 0 || zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0) return 0;
  return (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
}

Archive::PartReader::PartReader(const Archive& archive, const std::string& part)
    : part_(part), declared_(archive.declared_size(part)) {
  file_ = zip_fopen_index(archive.zip_, static_cast<zip_uint64_t>(archive.locate(part)), 0);
  if (!file_) {
    const int code = zip_error_code_zip(zip_get_error(archive.zip_));
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) fail(part, "encrypted zip entry");
    fail(part, "cannot open zip entry: " + zip_error_text(code));
  }
}

Archive::PartReader::~PartReader() { zip_fclose(file_); }

std::size_t Archive::PartReader::next(char* buffer, std::size_t capacity) {
  const zip_int64_t n = zip_fread(file_, buffer, capacity);
  if (n < 0) fail(part_, std::string("corrupt zip entry: ") + zip_file_strerror(file_));
  total_ += static_cast<uint64_t>(n);
  // Past the declared size the limits checked on opening no longer bound what we read.
  if (total_ > declared_) fail(part_, "inflates beyond its declared size");
  if (n == 0 && total_ != declared_) fail(part_, "truncated zip entry");
  return static_cast<std::size_t>(n);
}

void Archive::stream(const std::string& part, const std::function<void(std::string_view)>& sink) const {
  PartReader reader(*this, part);
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  while (const std::size_t n = reader.next(buffer.get(), kChunk)) sink(std::string_view(buffer.get(), n));
}

}  // namespace pelorix::xlsx
