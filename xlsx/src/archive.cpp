/*
 * Reads a zip archive held wholly in memory and hands out its parts. The constructor finds the end
 * record (or its zip64 form) and reads the central directory into entries indexed by name; every
 * later lookup goes through those entries. inflate checks a part against the ReadLimits, inflates
 * it with libdeflate into a PartBytes of exactly the declared size, and checks its CRC. A
 * PartBytes owns nothing (a stored part viewed in the archive's bytes), a heap block, or a
 * huge-page-aligned mapping whose leading pages can be given back while a reader moves through it.
 * The archive's bytes must outlive the Archive and every view taken from it.
 */
#include "pelorix/xlsx/archive.h"

#include <libdeflate.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "pelorix/unicode.h"
#include "pelorix/xlsx/error.h"

// Under AddressSanitizer every buffer is a heap block, so that reads past a part's
// end are caught.
#if defined(__SANITIZE_ADDRESS__)
#define PELORIX_PARTS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIX_PARTS_FROM_HEAP 1
#endif
#endif

namespace pelorix::xlsx {
namespace {

// Leading bytes of an OLE compound file, checked first so that such a file gets its own error
// rather than "not a zip archive".
constexpr unsigned char kOleMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The records of the zip format this reader uses, with their fixed sizes.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDirectorySignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22, kZip64EndSize = 56, kZip64LocatorSize = 20;
constexpr std::size_t kDirectoryEntrySize = 46, kLocalHeaderSize = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kEncryptedFlag = 0x0001;
// Method 99 counts as encrypted even when the encrypted flag is clear.
constexpr uint16_t kStored = 0, kDeflated = 8, kAesEncrypted = 99;

// Buffers from this size on are mapped in huge pages (a fault each 2 MiB rather than
// each 4 KiB, measured a few percent of a large read) and handed back a huge page at
// a time as the part is read, so that a sheet's XML and its cells are not held at
// once.
constexpr std::size_t kFewestBytesToMap = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Rounds up to whole huge pages: 3 MiB gives 4 MiB and 4 MiB stays 4 MiB.
std::size_t mapped_length(std::size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

[[noreturn]] void fail(const std::string& part, const std::string& what) { throw Error(part + ": " + what); }
[[noreturn]] void unreadable(const std::string& why) { throw Error("not a readable zip archive: " + why); }

// A little-endian field of `n` bytes at `p`, which the caller has checked lies within
// the bytes.
uint64_t field(const char* p, int n) {
  uint64_t v = 0;
  // Starts from the highest byte and shifts each lower one in, so the bytes 0x50 0x4b read as
  // 0x4b50.
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
uint16_t u16(const char* p) { return static_cast<uint16_t>(field(p, 2)); }
uint32_t u32(const char* p) { return static_cast<uint32_t>(field(p, 4)); }
uint64_t u64(const char* p) { return field(p, 8); }

// Some tools write '\' between the folders of a name; parts are named with '/'.
std::string normalised(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The end record: the last one in the archive whose comment fits in the bytes.
std::size_t find_end_record(std::string_view bytes) {
  // Callers must ensure bytes.size() >= kEndSize, or this subtraction wraps.
  const std::size_t last = bytes.size() - kEndSize;
  const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;  // a comment is at most 64 KiB
  // Walks backward from the last place a record could start, so the record nearest the end wins; a
  // 100-byte archive is searched from 78 down to 0.
  for (std::size_t at = last + 1; at-- > first;) {
    const char* p = bytes.data() + at;
    // The comment length at offset 20 must fit in the bytes after the record; this rejects a
    // signature found inside a comment whose length would run past the end.
    if (u32(p) == kEndSignature && u16(p + 20) <= bytes.size() - at - kEndSize) return at;
  }
  return std::string_view::npos;
}

// The zip64 fields of a directory entry replace those of its fixed part that are all
// ones, in this order.
void apply_zip64(std::string_view extra, uint64_t* size, uint64_t* compressed_size, uint64_t* local_header) {
  // Walks the extra field's id/length blocks; a block whose length overruns the rest stops the
  // walk.
  while (extra.size() >= 4) {
    const uint16_t id = u16(extra.data()), length = u16(extra.data() + 2);
    if (length > extra.size() - 4) break;
    if (id == kZip64ExtraId) {
      std::string_view values = extra.substr(4, length);
      // Only fields that were all ones take 8 bytes, in this order: if only the local header
      // offset is all ones, the first 8 bytes are that offset.
      for (uint64_t* v : {size, compressed_size, local_header}) {
        if (*v != 0xFFFFFFFF) continue;
        if (values.size() < 8) unreadable("damaged zip64 field");
        *v = u64(values.data());
        values.remove_prefix(8);
      }
      return;
    }
    extra.remove_prefix(4 + length);
  }
  // Reached only when no zip64 block was found; any field still all ones then has no true value.
  if (*size == 0xFFFFFFFF || *compressed_size == 0xFFFFFFFF || *local_header == 0xFFFFFFFF) {
    unreadable("an entry lacks its zip64 sizes");
  }
}

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

// ---- PartBytes ----------------------------------------------------------------------

PartBytes PartBytes::view_of(std::string_view stored) {
  PartBytes out;
  out.data_ = const_cast<char*>(stored.data());  // never written: only allocated buffers are
  out.size_ = stored.size();
  return out;
}

PartBytes PartBytes::allocate(std::size_t size) {
  PartBytes out;
  out.size_ = size;
  // An empty part owns nothing and has no data pointer.
  if (size == 0) return out;
#ifndef PELORIX_PARTS_FROM_HEAP
  if (size >= kFewestBytesToMap) {
    // Mapped with room to start on a huge page; the room left over goes back at once.
    const std::size_t length = mapped_length(size);
    // One huge page extra lets an aligned start be found inside the mapping.
    void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    char* const mapped = static_cast<char*>(p);
    // The distance to the next huge-page boundary: a mapping starting 0.5 MiB past one gives head
    // = 1.5 MiB, and the tail cut below is 0.5 MiB, leaving exactly length bytes aligned.
    const std::size_t head = (kHugePage - reinterpret_cast<uintptr_t>(mapped) % kHugePage) % kHugePage;
    if (head) munmap(mapped, head);
    munmap(mapped + head + length, kHugePage - head);
    out.data_ = mapped + head;
    madvise(out.data_, size, MADV_HUGEPAGE);  // a hint: without huge pages, small ones serve
    out.owner_ = Owner::Mapping;
    return out;
  }
#endif
  // Under AddressSanitizer, and below 1 MiB, a plain heap block; release_before and release then
  // do nothing.
  out.data_ = new char[size];
  out.owner_ = Owner::Heap;
  return out;
}

PartBytes& PartBytes::operator=(PartBytes&& other) noexcept {
  if (this != &other) {
    // The old buffer is freed before the other's is taken, and the other is left empty with no
    // owner, so its destructor frees nothing.
    free();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    owner_ = std::exchange(other.owner_, Owner::None);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

void PartBytes::free() {
  if (owner_ == Owner::Heap) delete[] data_;
  // Pages below released_ were already unmapped by release_before; only the rest of the mapped
  // length goes back.
  if (owner_ == Owner::Mapping && released_ < mapped_length(size_)) {
    munmap(data_ + released_, mapped_length(size_) - released_);
  }
  data_ = nullptr;
  owner_ = Owner::None;
}

void PartBytes::release_before(std::size_t offset) {
  if (owner_ != Owner::Mapping) return;
  // Rounds down to a huge page: an offset of 5 MiB unmaps up to 4 MiB. Bytes before the new
  // released_ may no longer be read.
  const std::size_t end = std::min(offset, size_) / kHugePage * kHugePage;
  if (end <= released_) return;
  munmap(data_ + released_, end - released_);
  released_ = end;
}

void PartBytes::release(std::size_t begin, std::size_t end) {
  if (owner_ != Owner::Mapping) return;
  // Whole huge pages only: the neighbours' bytes on a page at either end stay.
  const std::size_t first = std::max((begin + kHugePage - 1) / kHugePage * kHugePage, released_);
  const std::size_t last = std::min(end, size_) / kHugePage * kHugePage;
  // The range stays mapped: MADV_DONTNEED only drops the pages. For begin 1 MiB and end 7 MiB,
  // pages 2 to 6 MiB are dropped.
  if (first < last) madvise(data_ + first, last - first, MADV_DONTNEED);
}

namespace {

// `compressed` inflated into a buffer of the declared size, which it must fill exactly.
PartBytes inflated(const std::string& part, std::string_view compressed, uint64_t declared) {
  // The buffer has exactly the declared size, so output beyond it shows up as
  // LIBDEFLATE_INSUFFICIENT_SPACE rather than growing anything.
  PartBytes out = PartBytes::allocate(declared);
  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater(libdeflate_alloc_decompressor());
  if (!inflater) throw std::bad_alloc();
  std::size_t size = 0;
  switch (libdeflate_deflate_decompress(inflater.get(), compressed.data(), compressed.size(), out.data(), out.size(),
                                        &size)) {
    case LIBDEFLATE_SUCCESS:
      // Success with fewer bytes than declared means the entry ended early.
      if (size != declared) fail(part, "truncated zip entry");
      return out;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      fail(part, "inflates beyond its declared size");
    default:
      fail(part, "corrupt zip entry: invalid compressed data");
  }
}

}  // namespace

// ---- Archive ------------------------------------------------------------------------

Archive::Archive(std::string_view bytes, const ReadLimits& limits) : bytes_(bytes), limits_(limits) {
  // Checked before the zip search, since a compound file has no end record.
  if (bytes.size() >= sizeof kOleMagic && std::memcmp(bytes.data(), kOleMagic, sizeof kOleMagic) == 0) {
    throw Error(
        "not an .xlsx archive but an OLE compound file: an encrypted (password-protected) workbook or a legacy "
        ".xls file");
  }
  // Shorter than an end record means no zip archive; this also keeps find_end_record from
  // underflowing.
  const std::size_t end = bytes.size() < kEndSize ? std::string_view::npos : find_end_record(bytes);
  if (end == std::string_view::npos) throw Error("not an .xlsx file: not a zip archive");
  const char* e = bytes.data() + end;
  uint64_t count = u16(e + 10), size = u32(e + 12), offset = u32(e + 16);
  // A zip64 locator sits directly before the end record; its 8-byte field at offset 8 gives the
  // zip64 end record's offset.
  if (end >= kZip64LocatorSize && u32(e - kZip64LocatorSize) == kZip64LocatorSignature) {
    const uint64_t at = u64(e - kZip64LocatorSize + 8);
    // The zip64 end record must fit whole before the locator, and carry its signature.
    if (at > end - kZip64LocatorSize || end - kZip64LocatorSize - at < kZip64EndSize ||
        u32(bytes.data() + at) != kZip64EndSignature) {
      unreadable("damaged zip64 end record");
    }
    const char* z = bytes.data() + at;
    // The zip64 count, size and offset replace the 16- and 32-bit ones of the plain end record.
    count = u64(z + 32);
    size = u64(z + 40);
    offset = u64(z + 48);
  }
  // The directory must lie wholly before the end record; written this way so that offset + size
  // cannot overflow.
  if (offset > end || size > end - offset) unreadable("the central directory lies outside the archive");
  read_directory(bytes.substr(offset, size), count);
}

void Archive::read_directory(std::string_view directory, uint64_t count) {
  // Each entry takes at least 46 bytes, so a count above size / 46 is impossible; the check also
  // keeps a forged count from reserving a huge vector.
  if (count > directory.size() / kDirectoryEntrySize) unreadable("damaged central directory");
  entries_.reserve(count);
  std::size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const char* p = directory.data() + at;
    if (directory.size() - at < kDirectoryEntrySize || u32(p) != kDirectorySignature) {
      unreadable("damaged central directory");
    }
    const std::size_t name_length = u16(p + 28), extra_length = u16(p + 30), comment_length = u16(p + 32);
    const std::size_t length = kDirectoryEntrySize + name_length + extra_length + comment_length;
    // The name, extra field and comment must fit in what is left of the directory.
    if (length > directory.size() - at) unreadable("damaged central directory");
    Entry entry{normalised(directory.substr(at + kDirectoryEntrySize, name_length)), u32(p + 20), u32(p + 24),
                u32(p + 42), u32(p + 16), u16(p + 10), u16(p + 8)};
    apply_zip64(directory.substr(at + kDirectoryEntrySize + name_length, extra_length), &entry.size,
                &entry.compressed_size, &entry.local_header);
    entries_.push_back(std::move(entry));
    at += length;
  }
  // Keys view the names in place: the entries are complete before the first is taken.
  for (std::size_t i = 0; i < entries_.size(); ++i) by_name_.try_emplace(entries_[i].name, i);
}

// Names are compared exactly first (a hashed lookup), then ignoring case (a walk over
// the directory), as some writers spell parts otherwise than they refer to them.
const Archive::Entry* Archive::find(const std::string& part) const {
  const std::string name = normalised(part);
  // The normalised name is looked up, so "xl\\styles.xml" finds "xl/styles.xml".
  if (auto it = by_name_.find(std::string_view(name)); it != by_name_.end()) return &entries_[it->second];
  // The first entry in directory order that matches ignoring ASCII case wins.
  for (const Entry& e : entries_) {
    if (equals_ignoring_ascii_case(e.name, name)) return &e;
  }
  return nullptr;
}

bool Archive::contains(const std::string& part) const { return find(part) != nullptr; }

uint64_t Archive::checksum(const std::string& part) const {
  const Entry* e = find(part);
  // Folds size and CRC into one value, with 0 for a missing part: size 5 and CRC 0xABCD give
  // 0x50000ABCD.
  return e ? (e->size << 32 | e->crc) ^ (e->size >> 32) : 0;
}

std::vector<std::string> Archive::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.name);
  return out;
}

const Archive::Entry& Archive::entry(const std::string& part) const {
  const Entry* e = find(part);
  if (!e) fail(part, "missing from the archive");
  // Limits are judged from the declared sizes before anything is inflated.
  if (e->size > limits_.max_part_size) {
    fail(part, "declares " + std::to_string(e->size) + " bytes uncompressed, above the limit of " +
                   std::to_string(limits_.max_part_size) + " (max_part_size)");
  }
  // Parts up to kRatioFloor bytes skip the ratio check, so tiny parts with high ratios pass.
  if (e->size > ReadLimits::kRatioFloor &&
      static_cast<double>(e->size) > limits_.max_ratio * static_cast<double>(e->compressed_size)) {
    // The divisor is replaced by 1 when the compressed size is 0; 100,000,000 bytes from 100,000
    // reads as 1000:1.
    fail(part, "compression ratio " + std::to_string(e->size / (e->compressed_size ? e->compressed_size : 1)) +
                   ":1 is above the limit of " + std::to_string(static_cast<uint64_t>(limits_.max_ratio)) +
                   ":1 (max_ratio)");
  }
  return *e;
}

uint64_t Archive::declared_size(const std::string& part) const { return entry(part).size; }

int64_t Archive::locate(const std::string& part) const {
  const Entry* e = find(part);
  // The entry's index in directory order, or -1 when the part is missing.
  return e ? e - entries_.data() : -1;
}

uint64_t Archive::compressed_size(const std::string& part) const {
  const Entry* e = find(part);
  return e ? e->compressed_size : 0;
}

// The entry's data as stored, after its local header.
std::string_view Archive::stored_bytes(const std::string& part, const Entry& e) const {
  const std::size_t total = bytes_.size();
  if (e.local_header > total || total - e.local_header < kLocalHeaderSize ||
      u32(bytes_.data() + e.local_header) != kLocalSignature) {
    fail(part, "unreadable zip entry");
  }
  const char* local = bytes_.data() + e.local_header;
  // The data starts after the local header's own name and extra lengths, which can differ from the
  // directory's, so they are read here.
  const uint64_t data = e.local_header + kLocalHeaderSize + u16(local + 26) + u16(local + 28);
  // Written as a subtraction so a huge compressed size cannot overflow the sum.
  if (data > total || e.compressed_size > total - data) fail(part, "truncated zip entry");
  return bytes_.substr(data, e.compressed_size);
}

void Archive::check_together(const std::vector<std::string>& parts) const {
  uint64_t total = 0, compressed = 0;
  for (const std::string& part : parts) {
    // declared_size throws for a part that is missing or fails its own limits before the sums are
    // checked.
    total += declared_size(part);
    compressed += compressed_size(part);
  }
  if (total > limits_.max_total_size) {
    throw Error("the parts to read declare " + std::to_string(total) + " bytes uncompressed, above the limit of " +
                std::to_string(limits_.max_total_size) + " (max_total_size)");
  }
  if (total > ReadLimits::kRatioFloor && static_cast<double>(total) > limits_.max_ratio * static_cast<double>(compressed)) {
    throw Error("the parts to read inflate " + std::to_string(compressed) + " bytes to " + std::to_string(total) +
                ", a compression ratio above the limit of " + std::to_string(static_cast<uint64_t>(limits_.max_ratio)) +
                ":1 (max_ratio)");
  }
}

PartBytes Archive::inflate(const std::string& part) const {
  const Entry& e = entry(part);
  // Encryption is checked before the method, so an AES entry reports as encrypted rather than
  // unsupported.
  if ((e.flags & kEncryptedFlag) || e.method == kAesEncrypted) fail(part, "encrypted zip entry");
  if (e.method != kStored && e.method != kDeflated) {
    fail(part, "compression method " + std::to_string(e.method) + " is not supported (only stored and deflated)");
  }
  const std::string_view stored = stored_bytes(part, e);
  // A stored part is not copied: it views the archive's bytes.
  PartBytes bytes = e.method == kStored ? PartBytes::view_of(stored) : inflated(part, stored, e.size);
  // For a stored part this catches a compressed size that differs from the declared size.
  if (bytes.size() != e.size) fail(part, bytes.size() > e.size ? "inflates beyond its declared size" : "truncated zip entry");
  // The CRC covers all of the part's bytes, so the whole part is checked before it is returned.
  if (libdeflate_crc32(0, bytes.data(), bytes.size()) != e.crc) fail(part, "corrupt zip entry: CRC error");
  return bytes;
}

void Archive::stream(const std::string& part, const std::function<bool(std::string_view)>& sink) const {
  PartBytes bytes = inflate(part);
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  // The sink gets 64 KiB pieces in order and can stop the walk by returning false.
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    if (!sink(bytes.view().substr(at, kPiece))) return;
    // Once a whole huge page lies behind the pieces handed out, it is unmapped; a sink must not
    // keep views of earlier pieces.
    bytes.release_before(at + kPiece);
  }
}

// Gives the stored bytes with their CRC, size and method as they are, with no limit, method or CRC
// check.
Archive::Stored Archive::raw(const std::string& part) const {
  const Entry* e = find(part);
  if (!e) fail(part, "missing from the archive");
  if ((e->flags & kEncryptedFlag) || e->method == kAesEncrypted) fail(part, "encrypted zip entry");
  return {stored_bytes(part, *e), e->crc, e->size, e->method};
}

}  // namespace pelorix::xlsx
