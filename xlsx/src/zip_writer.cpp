#include "pelorix/xlsx/zip_writer.h"

#include <cstdint>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "pelorix/base/parallel.h"
#include "pelorix/xlsx/error.h"

namespace pelorix::xlsx {
namespace {

// ---- The end of a deflate stream
//
// libdeflate ends every stream with a final block. The pieces of a part are joined
// into one stream, so none may end so: the walk below finds a piece's last block's
// header (to clear the final flag) and the bit where its stream ends (to append an
// empty stored block there, which ends the piece on a byte boundary as a flush would).
// The part's stream then ends with an empty final block. The walk decodes the symbols
// of our own compressor's output, never outside input.

// A stream's bits, least significant first, through a buffer of 64 refilled a word at
// a time (the walk runs over every piece a writer compresses). Bits past the end read
// as zeros; past_end() tells whether any were taken.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes)
      : begin_(reinterpret_cast<const uint8_t*>(bytes.data())), next_(begin_), end_(begin_ + bytes.size()) {}
  uint32_t peek(unsigned n) {  // n <= 32
    refill();
    return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
  }
  void skip(unsigned n) {  // n <= 32
    refill();
    buffer_ >>= n;
    count_ -= n;
  }
  uint32_t take(unsigned n) {
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  void align() { skip(count_ % 8); }  // a refill adds whole bytes
  uint64_t position() const { return (static_cast<uint64_t>(next_ - begin_) + beyond_) * 8 - count_; }
  // After align().
  void advance_bytes(uint64_t n) {
    if (n * 8 <= count_) {
      buffer_ >>= n * 8;  // count_ < 64
      count_ -= static_cast<unsigned>(n * 8);
      return;
    }
    n -= count_ / 8;
    buffer_ = 0;
    count_ = 0;
    const auto left = static_cast<uint64_t>(end_ - next_);
    next_ += std::min(n, left);
    beyond_ += n - std::min(n, left);
  }
  bool past_end() const { return position() > static_cast<uint64_t>(end_ - begin_) * 8; }

 private:
  // At least 32 bits buffered. The bits above count_ that a word brings are those of
  // the bytes that follow, so taking them again later changes nothing.
  void refill() {
    if (count_ >= 32) return;
    if (end_ - next_ >= 8) {
      uint64_t word;
      std::memcpy(&word, next_, 8);
      buffer_ |= word << count_;
      next_ += (63 - count_) / 8;
      count_ |= 56;
      return;
    }
    for (; count_ <= 56; count_ += 8) {
      if (next_ < end_) buffer_ |= uint64_t{*next_++} << count_;
      else ++beyond_;
    }
  }

  const uint8_t* begin_;
  const uint8_t* next_;
  const uint8_t* end_;
  uint64_t beyond_ = 0;  // zero bytes taken past the end
  uint64_t buffer_ = 0;
  unsigned count_ = 0;  // bits buffered
};

// A canonical Huffman code decoded through one table of 2^longest entries.
class Huffman {
 public:
  void build(const uint8_t* lengths, std::size_t count) {
    longest_ = 0;
    for (std::size_t i = 0; i < count; ++i) longest_ = std::max<unsigned>(longest_, lengths[i]);
    if (longest_ == 0) longest_ = 1;
    table_.assign(std::size_t{1} << longest_, 0);
    std::array<uint32_t, 16> per_length{}, next{};
    for (std::size_t i = 0; i < count; ++i) ++per_length[lengths[i]];
    per_length[0] = 0;
    uint32_t code = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code = (code + per_length[len - 1]) << 1;
      next[len] = code;
    }
    for (std::size_t symbol = 0; symbol < count; ++symbol) {
      const unsigned len = lengths[symbol];
      if (len == 0) continue;
      uint32_t c = next[len]++, reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed |= ((c >> b) & 1) << (len - 1 - b);
      for (uint32_t fill = reversed; fill < table_.size(); fill += 1u << len) {
        table_[fill] = static_cast<uint16_t>(symbol << 4 | len);
      }
    }
  }
  uint32_t decode(BitReader& in) const {
    const uint32_t entry = table_[in.peek(longest_)];
    in.skip(entry & 15);
    return entry >> 4;
  }

 private:
  std::vector<uint16_t> table_;  // symbol << 4 | length: half the cache a wider entry takes
  unsigned longest_ = 1;
};

struct StreamEnd {
  uint64_t final_header_bit;  // the final flag of the last block
  uint64_t end_bit;           // just past that block
};

StreamEnd find_stream_end(std::string_view stream) {
  static constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  BitReader in(stream);
  Huffman literals, distances;
  uint8_t lengths[320];
  while (true) {
    const uint64_t header = in.position();
    const bool final = in.take(1);
    const uint32_t type = in.take(2);
    if (type == 0) {
      in.align();
      const uint32_t length = in.take(16);
      in.skip(16);
      in.advance_bytes(length);
    } else {
      if (type == 1) {
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        literals.build(lengths, 288);
        std::memset(lengths, 5, 30);
        distances.build(lengths, 30);
      } else if (type == 2) {
        const uint32_t literal_count = in.take(5) + 257, distance_count = in.take(5) + 1, code_count = in.take(4) + 4;
        uint8_t code_lengths[19] = {};
        for (uint32_t i = 0; i < code_count; ++i) code_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.take(3));
        Huffman codes;
        codes.build(code_lengths, 19);
        for (uint32_t i = 0; i < literal_count + distance_count;) {
          const uint32_t symbol = codes.decode(in);
          if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
          }
          const uint8_t value = symbol == 16 ? lengths[i - 1] : 0;
          const uint32_t repeat = symbol == 16 ? 3 + in.take(2) : symbol == 17 ? 3 + in.take(3) : 11 + in.take(7);
          std::memset(lengths + i, value, repeat);
          i += repeat;
        }
        literals.build(lengths, literal_count);
        distances.build(lengths + literal_count, distance_count);
      } else {
        throw Error("the compressor wrote a block of an unknown type");
      }
      while (true) {
        const uint32_t symbol = literals.decode(in);
        if (symbol < 256) continue;
        if (symbol == 256) break;
        if (symbol >= 265 && symbol < 285) in.skip((symbol - 261) / 4);  // length's extra bits
        const uint32_t distance = distances.decode(in);
        if (distance >= 4) in.skip(distance / 2 - 1);
      }
    }
    if (in.past_end()) throw Error("the compressor wrote a stream that ends early");
    if (final) return {header, in.position()};
  }
}

// The stream made to end on a byte boundary without ending the data: its last block
// no longer final, followed by an empty stored block.
void continue_after(std::string& stream) {
  const StreamEnd end = find_stream_end(stream);
  stream[end.final_header_bit / 8] &= static_cast<char>(~(1u << (end.final_header_bit % 8)));
  // The stored block's header is three zero bits; its length fields start on the next byte.
  const uint64_t header_end = end.end_bit + 3;
  stream.resize((header_end + 7) / 8, '\0');
  if (end.end_bit % 8) stream[end.end_bit / 8] &= static_cast<char>((1u << (end.end_bit % 8)) - 1);
  for (uint64_t bit = end.end_bit; bit < header_end; ++bit) stream[bit / 8] &= static_cast<char>(~(1u << (bit % 8)));
  stream.append("\x00\x00\xff\xff", 4);
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

std::mutex hook_lock;
std::function<void(std::size_t)> compression_hook;

void run_hook(std::size_t piece) {
  std::function<void(std::size_t)> hook;
  {
    std::lock_guard lock(hook_lock);
    if (!compression_hook) return;
    hook = compression_hook;
  }
  hook(piece);
}

// `data` deflated into a stream that ends on a byte boundary without ending the data.
std::string deflate_piece(std::string_view data, int level) {
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor;
  thread_local int compressor_level = 0;
  if (!compressor || compressor_level != level) {
    compressor.reset(libdeflate_alloc_compressor(level));
    if (!compressor) throw std::bad_alloc();
    compressor_level = level;
  }
  // Compressed into a buffer of the worst case's size, kept by the thread; what is
  // kept of the piece is a copy of its own size, with room for the ending.
  thread_local std::string scratch;
  scratch.resize(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
  const std::size_t size =
      libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), scratch.data(), scratch.size());
  if (size == 0) throw Error("a part could not be compressed");
  std::string out;
  out.reserve(size + 8);
  out.assign(scratch.data(), size);
  continue_after(out);
  return out;
}

// Ends a stream of pieces: an empty final block of fixed codes.
constexpr std::string_view kFinalBlock("\x03\x00", 2);

// ---- CRC-32 arithmetic (reflected, polynomial 0xEDB88320) for joining pieces' CRCs

constexpr uint32_t kCrcPolynomial = 0xEDB88320;

// a * b modulo the polynomial.
uint32_t multiply_mod_p(uint32_t a, uint32_t b) {
  uint32_t m = uint32_t{1} << 31, p = 0;
  while (true) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = b & 1 ? (b >> 1) ^ kCrcPolynomial : b >> 1;
  }
  return p;
}

// x^(8n) modulo the polynomial: the shift of a CRC past n bytes.
uint32_t shift_of_bytes(uint64_t n) {
  static const std::array<uint32_t, 64> powers = [] {  // x^(2^k)
    std::array<uint32_t, 64> out{};
    uint32_t p = uint32_t{1} << 30;  // x^1
    for (uint32_t& v : out) {
      v = p;
      p = multiply_mod_p(p, p);
    }
    return out;
  }();
  uint32_t p = uint32_t{1} << 31;  // x^0
  for (unsigned k = 3; n; n >>= 1, ++k) {
    if (n & 1) p = multiply_mod_p(powers[k % 64], p);
  }
  return p;
}

// ---- The zip records

constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the earliest a zip holds
constexpr uint16_t kUtf8Names = 1 << 11;

void put16(std::string& out, uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.append(b, 2);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// The fields a local header and a directory entry share, from the version needed to
// the name's length; sizes all ones when zip64 fields carry them.
void ZipWriter::put_entry_fields(std::string& out, uint16_t version, const Entry& e, uint64_t compressed, bool zip64) {
  put16(out, version);
  put16(out, kUtf8Names);
  put16(out, e.method);
  put16(out, 0);  // time: midnight
  put16(out, kDosDate);
  put32(out, e.crc);
  put32(out, zip64 ? kMax32 : static_cast<uint32_t>(compressed));
  put32(out, zip64 ? kMax32 : static_cast<uint32_t>(e.size));
  put16(out, static_cast<uint16_t>(e.name.size()));
}

void set_compression_hook_for_testing(std::function<void(std::size_t)> hook) {
  std::lock_guard lock(hook_lock);
  compression_hook = std::move(hook);
}

uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length) {
  return multiply_mod_p(shift_of_bytes(second_length), first) ^ second;
}

ZipWriter::ZipWriter(int level) : level_(level) {}

ZipWriter::~ZipWriter() {
  {
    std::lock_guard lock(lock_);
    queue_.clear();
  }
  tasks_.wait();
}

void ZipWriter::add(std::string name, std::string data) {
  const std::size_t part = begin_part(std::move(name));
  if (data.size() <= kPieceSize) {
    add_piece(part, std::move(data));
    return;
  }
  for (std::size_t at = 0; at < data.size(); at += kPieceSize) add_piece(part, data.substr(at, kPieceSize));
}

void ZipWriter::add_copy(const Archive& from, const std::string& part, std::string name) {
  const Archive::Stored stored = from.raw(part);
  Entry& e = entries_.emplace_back();
  e.name = std::move(name);
  e.compressed = stored.bytes;
  e.crc = stored.crc;
  e.size = stored.size;
  e.method = stored.method;
  e.copied = true;
}

std::size_t ZipWriter::begin_part(std::string name) {
  entries_.emplace_back().name = std::move(name);
  return entries_.size() - 1;
}

void ZipWriter::add_piece(std::size_t part, std::string data) {
  const std::size_t place = reserve_piece(part);
  set_piece(part, place, std::move(data));
}

std::size_t ZipWriter::reserve_piece(std::size_t part) {
  Entry& e = entries_.at(part);
  e.pieces.push_back(&pieces_.emplace_back());
  return e.pieces.size() - 1;
}

void ZipWriter::set_piece(std::size_t part, std::size_t place, std::string data) {
  Piece& piece = *entries_.at(part).pieces.at(place);
  piece.size = data.size();
  piece.data = std::move(data);
  piece.number = numbered_++;
  submit(piece);
}

// Pieces wait in a queue that helpers on the pool and the caller take from. The
// caller compresses one itself when a few are waiting already, so that the pieces
// held at once stay few, however fast they come.
void ZipWriter::submit(Piece& piece) {
  constexpr std::size_t kMostWaiting = 2;
  bool start_helper = false, busy = false;
  {
    std::lock_guard lock(lock_);
    if (failure_) std::rethrow_exception(failure_);  // the write fails: nothing more to hold
    queue_.push_back(&piece);
    const std::size_t most_helpers = std::max(2u, std::thread::hardware_concurrency()) - 1;
    if (helpers_ < most_helpers) {
      ++helpers_;
      start_helper = true;
    }
    busy = queue_.size() > kMostWaiting;
  }
  if (start_helper) tasks_.run([this] { helper(); });
  if (busy) compress_next();
}

bool ZipWriter::compress_next() {
  Piece* piece;
  {
    std::lock_guard lock(lock_);
    if (queue_.empty() || failure_) return false;
    piece = queue_.front();
    queue_.pop_front();
  }
  try {
    run_hook(piece->number);
    piece->crc = libdeflate_crc32(0, piece->data.data(), piece->data.size());
    piece->deflated = deflate_piece(piece->data, level_);
    std::string().swap(piece->data);
  } catch (...) {
    std::lock_guard lock(lock_);
    if (!failure_) failure_ = std::current_exception();
    queue_.clear();
    return false;
  }
  return true;
}

void ZipWriter::helper() {
  while (compress_next()) {
  }
  std::lock_guard lock(lock_);
  --helpers_;
}

std::string ZipWriter::finish() {
  std::string out;
  finish([&](std::string_view bytes) { out.append(bytes); });
  return out;
}

void ZipWriter::finish(const std::function<void(std::string_view)>& sink) {
  while (compress_next()) {
  }
  tasks_.wait();
  if (failure_) std::rethrow_exception(failure_);
  for (Entry& e : entries_) {
    if (e.copied) continue;
    for (std::size_t i = 0; i < e.pieces.size(); ++i) {
      const Piece& piece = *e.pieces[i];
      e.crc = i == 0 ? piece.crc : crc32_combine(e.crc, piece.crc, piece.size);
      e.size += piece.size;
    }
  }
  assemble(sink);
}

// Local headers and data go to `sink` part by part; the directory follows.
void ZipWriter::assemble(const std::function<void(std::string_view)>& sink) {
  std::string directory;
  uint64_t offset = 0;  // where the next local header goes
  auto emit = [&](std::string_view bytes) {
    sink(bytes);
    offset += bytes.size();
  };
  for (Entry& e : entries_) {
    uint64_t compressed = e.compressed.size();
    if (!e.copied) {
      compressed = kFinalBlock.size();
      for (const Piece* piece : e.pieces) compressed += piece->deflated.size();
    }
    const uint64_t header_at = offset;
    const bool big = e.size >= kMax32 || compressed >= kMax32;
    const bool far = header_at >= kMax32;
    const uint16_t version = big || far ? 45 : 20;
    // Local header: zip64 sizes when either size needs them.
    std::string header;
    put32(header, 0x04034b50);
    put_entry_fields(header, version, e, compressed, big);
    put16(header, big ? 20 : 0);
    header += e.name;
    if (big) {
      put16(header, 0x0001);
      put16(header, 16);
      put64(header, e.size);
      put64(header, compressed);
    }
    emit(header);
    if (e.copied) {
      emit(e.compressed);
    } else {
      for (Piece* piece : e.pieces) {
        emit(piece->deflated);
        std::string().swap(piece->deflated);
      }
      emit(kFinalBlock);
    }
    // Directory entry: zip64 fields for those that need them, in the format's order.
    std::string extra;
    if (big) {
      put64(extra, e.size);
      put64(extra, compressed);
    }
    if (far) put64(extra, header_at);
    put32(directory, 0x02014b50);
    put16(directory, (3 << 8) | version);  // made on Unix
    put_entry_fields(directory, version, e, compressed, big);
    put16(directory, static_cast<uint16_t>(extra.empty() ? 0 : 4 + extra.size()));
    put16(directory, 0);                   // comment
    put16(directory, 0);                   // disk
    put16(directory, 0);                   // internal attributes
    put32(directory, 0100644u << 16);      // a regular file, rw-r--r--
    put32(directory, far ? kMax32 : static_cast<uint32_t>(header_at));
    directory += e.name;
    if (!extra.empty()) {
      put16(directory, 0x0001);
      put16(directory, static_cast<uint16_t>(extra.size()));
      directory += extra;
    }
  }
  const uint64_t directory_offset = offset, count = entries_.size();
  std::string out = std::move(directory);
  const uint64_t directory_size = out.size();
  const bool zip64 = count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32;
  if (zip64) {
    const uint64_t record = directory_offset + directory_size;
    put32(out, 0x06064b50);
    put64(out, 44);  // the record's size after this field
    put16(out, (3 << 8) | 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64 ? kMax16 : static_cast<uint16_t>(count));
  put16(out, zip64 ? kMax16 : static_cast<uint16_t>(count));
  put32(out, zip64 ? kMax32 : static_cast<uint32_t>(directory_size));
  put32(out, zip64 ? kMax32 : static_cast<uint32_t>(directory_offset));
  put16(out, 0);
  emit(out);
  entries_.clear();
  pieces_.clear();
}

}  // namespace pelorix::xlsx
