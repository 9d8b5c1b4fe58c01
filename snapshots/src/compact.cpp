#include "pelorix/base/utf8.h"
#include "pelorix/snapshots/compact.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "checksum.h"
#include "pelorix/base/record_arena.h"
#include "pelorix/base/parallel.h"
#include "pelorix/snapshot.h"
#include "pelorix/unicode.h"

namespace pelorix::snapshots {

static_assert(std::endian::native == std::endian::little, "the compact form is little-endian, as written in memory");

// Layout (little-endian, no padding):
//   header: magic (8 bytes), version (u32), content (u32), body size (u64), checksum of the body (u64)
//   sheets: count (u32), then each sheet
//   sheet:  name, state (texts), merged ranges (u32 count; u32 start row, u32 end row,
//           u16 start column, u16 end column each), then its cells
//   cell:   the cells of one cell
//   cells:  count (u64); a 12-byte entry per cell (u32 row, u32 text size, u16 column,
//           u8 value kind, u8 flags: data type in bits 0-2, formula, style, hidden value);
//           the rare texts of the flagged cells in cell order (custom data type,
//           formula, style, hidden value); the text forms' total size (u64) and the
//           text forms back to back.
//   text:   size (u32), UTF-8 bytes
namespace {

constexpr char kMagic[8] = {'p', 'e', 'l', 'o', 'r', 'i', 'x', 'S'};
constexpr uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = sizeof kMagic + 4 + 4 + 8 + 8;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kMergeSize = 12;

constexpr uint8_t kTypeBits = 0x07, kFormula = 0x08, kStyle = 0x10, kHidden = 0x20;
constexpr uint8_t kKnownFlags = kTypeBits | kFormula | kStyle | kHidden;
constexpr uint8_t kLastKind = static_cast<uint8_t>(ValueKind::DateTime);
constexpr uint8_t kLastType = static_cast<uint8_t>(DataType::Custom);

// ---- Writing -------------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(char* out) : p_(out) {}
  template <class T>
  void put(T v) {
    std::memcpy(p_, &v, sizeof v);
    p_ += sizeof v;
  }
  void put_bytes(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(p_, bytes.data(), bytes.size());
    p_ += bytes.size();
  }
  void put_text(std::string_view text) {
    put(static_cast<uint32_t>(text.size()));
    put_bytes(text);
  }
  char* position() const { return p_; }

 private:
  char* p_;
};

std::size_t text_size(std::string_view text) { return 4 + text.size(); }

uint8_t flags_of(const CellRecord& c) {
  return static_cast<uint8_t>(static_cast<uint8_t>(c.data_type_kind()) | (c.formula() ? kFormula : 0) |
                              (c.style() ? kStyle : 0) | (c.hidden_value() ? kHidden : 0));
}

// The rare texts of a cell, in the order of the flags; calls `each` with every one.
template <class F>
void for_each_rare_text(const CellRecord& c, F&& each) {
  if (c.data_type_kind() == DataType::Custom) each(c.data_type());
  if (c.formula()) each(*c.formula());
  if (c.style()) each(*c.style());
  if (c.hidden_value()) each(*c.hidden_value());
}

// A sealed cell's text form is kept in its value (seal_snapshot).
std::string_view text_form(const CellRecord& c) { return c.value().stored_text_form(); }

// The cells and, when the snapshot has it, the one buffer of their text forms.
struct CellSource {
  std::span<const CellHandle> cells;
  const std::string* texts = nullptr;  // null: each cell's own text form
};

CellSource cells_of(const SheetRecord& sheet) {
  const SnapshotIndex* index = snapshot_index(sheet);
  if (!index) throw std::logic_error("only a sealed snapshot has a compact form");
  return {index->cells, index->has_texts() ? &index->texts : nullptr};
}

// Cells are written, and later checked and built, in pieces on the pool.
constexpr std::size_t kPiece = 1 << 15;
std::size_t piece_count(std::size_t cells) { return (cells + kPiece - 1) / kPiece; }

// The bytes of each piece's rare texts and text forms, interleaved.
std::vector<uint64_t> measure_pieces(const CellSource& source) {
  std::vector<uint64_t> sizes(2 * piece_count(source.cells.size()));
  parallel_for_each_task(sizes.size() / 2, [&](std::size_t k) {
    const std::size_t first = k * kPiece, last = std::min(source.cells.size(), first + kPiece);
    for (std::size_t i = first; i < last; ++i) {
      const CellRecord& c = source.cells[i].unlocked();
      sizes[2 * k + 1] += text_form(c).size();
      for_each_rare_text(c, [&](std::string_view t) { sizes[2 * k] += text_size(t); });
    }
  });
  return sizes;
}

std::size_t cells_size(std::size_t cells, const std::vector<uint64_t>& piece_sizes) {
  std::size_t size = 8 + kEntrySize * cells + 8;
  for (uint64_t bytes : piece_sizes) size += bytes;
  return size;
}

void write_cells(Writer& w, const CellSource& source, const std::vector<uint64_t>& piece_sizes) {
  const std::size_t n = source.cells.size();
  w.put(static_cast<uint64_t>(n));
  char* const entries = w.position();
  char* const rares = entries + kEntrySize * n;
  // Where each piece's rare texts and text forms go.
  std::vector<uint64_t> offsets(piece_sizes.size());
  uint64_t rare_total = 0, text_total = 0;
  for (std::size_t k = 0; k < piece_sizes.size(); k += 2) {
    offsets[k] = std::exchange(rare_total, rare_total + piece_sizes[k]);
    offsets[k + 1] = std::exchange(text_total, text_total + piece_sizes[k + 1]);
  }
  char* const texts = rares + rare_total + 8;
  parallel_for_each_task(piece_sizes.size() / 2, [&](std::size_t k) {
    const std::size_t first = k * kPiece, last = std::min(n, first + kPiece);
    Writer entry(entries + kEntrySize * first), rare(rares + offsets[2 * k]), text(texts + offsets[2 * k + 1]);
    for (std::size_t i = first; i < last; ++i) {
      const CellRecord& c = source.cells[i].unlocked();
      const std::string_view form = text_form(c);
      entry.put(c.coordinate().row);
      entry.put(static_cast<uint32_t>(form.size()));
      entry.put(c.coordinate().column);
      entry.put(static_cast<uint8_t>(c.value().kind()));
      entry.put(flags_of(c));
      for_each_rare_text(c, [&](std::string_view t) { rare.put_text(t); });
      if (!source.texts) text.put_bytes(form);
    }
  });
  Writer tail(rares + rare_total);
  tail.put(text_total);
  if (source.texts) tail.put_bytes(*source.texts);  // the snapshot's buffer: the same bytes in one copy
  w = Writer(texts + text_total);
}

std::size_t sheet_head_size(const SheetRecord& s) {
  return text_size(s.name) + text_size(s.sheet_state) + 4 + kMergeSize * s.merge_cells.size();
}

void write_sheet(Writer& w, const SheetRecord& s, const std::vector<uint64_t>& piece_sizes) {
  w.put_text(s.name);
  w.put_text(s.sheet_state);
  w.put(static_cast<uint32_t>(s.merge_cells.size()));
  for (const MergedRange& m : s.merge_cells) {
    w.put(m.start_row);
    w.put(m.end_row);
    w.put(m.start_col);
    w.put(m.end_col);
  }
  write_cells(w, cells_of(s), piece_sizes);
}

// ---- Reading -------------------------------------------------------------------------

// Reads fields off the body, each checked against what is left.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  const char* position() const { return p_; }
  template <class T>
  T take() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, p_, sizeof v);
    p_ += sizeof v;
    return v;
  }
  std::string_view take_bytes(uint64_t n) {
    need(n);
    std::string_view bytes(p_, static_cast<std::size_t>(n));
    p_ += n;
    return bytes;
  }
  // A text: its size, then UTF-8 bytes.
  // `what` names it in the error; none: already checked.
  std::string_view take_text(const char* what) {
    const std::string_view text = take_bytes(take<uint32_t>());
    if (what && !is_well_formed_utf8(text)) throw FormatError(std::string(what) + " is not valid UTF-8");
    return text;
  }
  // A count of items of `item_size` bytes each, which must all fit in what is left.
  uint64_t take_count(std::size_t item_size) {
    const uint64_t n = take<uint64_t>();
    if (n > left() / item_size) throw FormatError("the data is cut short");
    return n;
  }
  void expect_end() const {
    if (p_ != end_) throw FormatError("unexpected bytes after the end of the data");
  }

 private:
  void need(uint64_t n) const {
    if (n > left()) throw FormatError("the data is cut short");
  }
  const char* p_;
  const char* end_;
};

// One cell's entry, as read.
struct Entry {
  uint32_t row;
  uint32_t size;
  uint16_t column;
  ValueKind kind;
  uint8_t flags;

  DataType type() const { return static_cast<DataType>(flags & kTypeBits); }
  Coordinate coordinate() const { return {row, column}; }
  bool has_rare_texts() const { return (flags & ~kTypeBits) != 0 || type() == DataType::Custom; }
};

Entry entry_at(const char* entries, std::size_t i) {
  const char* p = entries + i * kEntrySize;
  Entry e;
  std::memcpy(&e.row, p, 4);
  std::memcpy(&e.size, p + 4, 4);
  std::memcpy(&e.column, p + 8, 2);
  e.kind = static_cast<ValueKind>(static_cast<uint8_t>(p[10]));
  e.flags = static_cast<uint8_t>(p[11]);
  return e;
}

FormatError cell_error(std::size_t i, const char* what) { return FormatError("cell " + std::to_string(i) + " " + what); }

void check_entry(const Entry& e, std::size_t i) {
  if (static_cast<uint8_t>(e.kind) > kLastKind) throw cell_error(i, "has an unknown value kind");
  if ((e.flags & ~kKnownFlags) != 0 || (e.flags & kTypeBits) > kLastType) throw cell_error(i, "has unknown flags");
  // An empty value has no text form; every other kind but Text has a non-empty one.
  const bool empty_text = e.size == 0;
  if (e.kind == ValueKind::Empty ? !empty_text : (e.kind != ValueKind::Text && empty_text)) {
    throw cell_error(i, "has a text form that its kind cannot have");
  }
}

// A cell's text form, once the whole buffer is known to be valid UTF-8.
void check_text_form(const Entry& e, std::string_view text, std::size_t i) {
  if (!text.empty() && (static_cast<unsigned char>(text[0]) & 0xC0) == 0x80) {
    throw cell_error(i, "has a text form that begins inside a character");  // so each one is valid
  }
  if (e.kind == ValueKind::Bool && text != "true" && text != "false") {
    throw cell_error(i, "is a boolean whose text form is neither true nor false");
  }
}

// A piece of the cells being read: where its text forms and its rare texts begin.
struct Piece {
  std::size_t first, last;
  uint64_t text_offset = 0;
  std::size_t rare_offset = 0;
};

// Runs check(k) for every piece; the error raised is that of the first failing piece,
// however the work was spread.
template <class F>
void for_each_piece(std::vector<Piece>& pieces, F&& check) {
  std::vector<std::exception_ptr> failures(pieces.size());
  parallel_for_each_task(pieces.size(), [&](std::size_t k) {
    try {
      check(pieces[k]);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Fewer cells than this take their records from the heap: an arena's last chunk,
// partly used, would outweigh them.
constexpr std::size_t kFewestCellsForArena = 2048;

// Makes the cells of `piece`; its rare texts are read again from `rares`, already checked.
void build_piece(const Piece& piece, const char* entries, std::string_view rares, std::string_view texts,
                 RecordArena* arena, std::vector<CellHandle>& cells) {
  Reader rare(rares.substr(piece.rare_offset));
  uint64_t at = piece.text_offset;
  for (std::size_t i = piece.first; i < piece.last; ++i) {
    const Entry e = entry_at(entries, i);
    const std::string_view text = texts.substr(at, e.size);
    at += e.size;
    std::string_view data_type = data_type_code(e.type());
    std::optional<std::string_view> formula, style, hidden_value;
    if (e.has_rare_texts()) {
      if (e.type() == DataType::Custom) data_type = rare.take_text(nullptr);
      if (e.flags & kFormula) formula = rare.take_text(nullptr);
      if (e.flags & kStyle) style = rare.take_text(nullptr);
      if (e.flags & kHidden) hidden_value = rare.take_text(nullptr);
    }
    cells[i] = CellHandle::make_in(arena, e.coordinate(), CellValue::with_text_form(e.kind, text, arena), data_type, formula);
    if (style) cells[i].unshared().set_style(*style);
    if (hidden_value) cells[i].unshared().set_hidden_value(*hidden_value);
  }
}

std::vector<CellHandle> read_cells(Reader& r, bool sheet_order) {
  const uint64_t n = r.take_count(kEntrySize);
  const char* entries = r.take_bytes(n * kEntrySize).data();
  std::vector<Piece> pieces;
  for (std::size_t k = 0; k < piece_count(n); ++k) pieces.push_back({k * kPiece, std::min<std::size_t>(n, (k + 1) * kPiece)});

  // Everything is checked before any cell is made: the entries, the rare texts, the
  // text forms.
  for_each_piece(pieces, [&](Piece& piece) {
    for (std::size_t i = piece.first; i < piece.last; ++i) {
      const Entry e = entry_at(entries, i);
      check_entry(e, i);
      if (sheet_order && i > 0 && !(entry_at(entries, i - 1).coordinate() < e.coordinate())) {
        throw cell_error(i, "is out of sheet order");
      }
      piece.text_offset += e.size;  // this piece's total, for now
    }
  });
  uint64_t total = 0;
  for (Piece& piece : pieces) total += std::exchange(piece.text_offset, total);

  const std::size_t rares_start = r.left();
  for (Piece& piece : pieces) {
    piece.rare_offset = rares_start - r.left();
    for (std::size_t i = piece.first; i < piece.last; ++i) {
      const Entry e = entry_at(entries, i);
      if (!e.has_rare_texts()) continue;
      if (e.type() == DataType::Custom) r.take_text("a data type");
      if (e.flags & kFormula) r.take_text("a formula");
      if (e.flags & kStyle) r.take_text("a style");
      if (e.flags & kHidden) r.take_text("a hidden value");
    }
  }
  const std::size_t rares_size = rares_start - r.left();
  const std::string_view rares(r.position() - rares_size, rares_size);

  if (r.take<uint64_t>() != total) throw FormatError("the text forms' size does not match the cells'");
  const std::string_view texts = r.take_bytes(total);
  if (!is_well_formed_utf8(texts)) throw FormatError("a cell's text form is not valid UTF-8");
  for_each_piece(pieces, [&](const Piece& piece) {
    uint64_t at = piece.text_offset;
    for (std::size_t i = piece.first; i < piece.last; ++i) {
      const Entry e = entry_at(entries, i);
      check_text_form(e, texts.substr(at, e.size), i);
      at += e.size;
    }
  });

  std::vector<CellHandle> cells(n);
  for_each_piece(pieces, [&](const Piece& piece) {
    RecordArena arena;
    build_piece(piece, entries, rares, texts, n >= kFewestCellsForArena ? &arena : nullptr, cells);
  });
  return cells;
}

SheetHandle read_sheet(Reader& r) {
  const std::string_view name = r.take_text("a sheet name");
  const std::string_view state = r.take_text("a sheet state");
  const uint32_t merges = r.take<uint32_t>();
  if (merges > r.left() / kMergeSize) throw FormatError("the data is cut short");
  std::vector<MergedRange> merge_cells(merges);
  for (MergedRange& m : merge_cells) {
    m.start_row = r.take<uint32_t>();
    m.end_row = r.take<uint32_t>();
    m.start_col = r.take<uint16_t>();
    m.end_col = r.take<uint16_t>();
  }
  std::vector<CellHandle> cells = read_cells(r, true);
  SheetHandle sheet = SheetHandle::make(std::string(name), std::string(state));
  SheetRecord& record = sheet.unshared();  // not shared yet
  record.merge_cells = std::move(merge_cells);
  seal_snapshot(record, std::move(cells), true);
  return sheet;
}

}  // namespace

// ---- Encoding --------------------------------------------------------------------------

Encoding::Encoding(Content content, std::vector<SheetHandle> sheets, CellHandle cell)
    : content_(content), sheets_(std::move(sheets)), cell_(std::move(cell)) {
  std::size_t body = 0;
  if (content_ == Content::Cell) {
    piece_sizes_.push_back(measure_pieces({std::span(&cell_, 1)}));
    body = cells_size(1, piece_sizes_.back());
  } else {
    if (content_ == Content::Sheets) body += 4;
    for (const SheetHandle& sheet : sheets_) {
      const SheetRecord& record = sheet.unlocked();
      const CellSource source = cells_of(record);
      piece_sizes_.push_back(measure_pieces(source));
      body += sheet_head_size(record) + cells_size(source.cells.size(), piece_sizes_.back());
    }
  }
  size_ = kHeaderSize + body;
}

Encoding Encoding::of_sheets(std::vector<SheetHandle> sheets) { return Encoding(Content::Sheets, std::move(sheets), {}); }
Encoding Encoding::of_sheet(SheetHandle sheet) { return Encoding(Content::Sheet, {std::move(sheet)}, {}); }
Encoding Encoding::of_cell(CellHandle cell) { return Encoding(Content::Cell, {}, std::move(cell)); }

void Encoding::write_to(char* out) const {
  char* const body = out + kHeaderSize;
  Writer w(body);
  if (content_ == Content::Cell) {
    write_cells(w, {std::span(&cell_, 1)}, piece_sizes_[0]);
  } else {
    if (content_ == Content::Sheets) w.put(static_cast<uint32_t>(sheets_.size()));
    for (std::size_t k = 0; k < sheets_.size(); ++k) write_sheet(w, sheets_[k].unlocked(), piece_sizes_[k]);
  }
  const std::string_view written(body, static_cast<std::size_t>(w.position() - body));
  Writer h(out);
  h.put_bytes(std::string_view(kMagic, sizeof kMagic));
  h.put(kVersion);
  h.put(static_cast<uint32_t>(content_));
  h.put(static_cast<uint64_t>(written.size()));
  h.put(checksum(written));
}

// ---- Decoding --------------------------------------------------------------------------

namespace {

// The body of `bytes` once the header says it holds `content`, intact.
Reader open(std::string_view bytes, Encoding::Content content) {
  Reader header(bytes);
  if (bytes.size() < kHeaderSize || header.take_bytes(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) {
    throw FormatError(bytes.size() < kHeaderSize ? "the data is cut short" : "not the compact form of a snapshot");
  }
  if (const uint32_t version = header.take<uint32_t>(); version != kVersion) {
    throw FormatError("made by an unknown version of the compact form (" + std::to_string(version) + ")");
  }
  if (header.take<uint32_t>() != static_cast<uint32_t>(content)) throw FormatError("the data holds something else than was asked for");
  const uint64_t size = header.take<uint64_t>();
  const uint64_t sum = header.take<uint64_t>();
  if (size != header.left()) throw FormatError(size > header.left() ? "the data is cut short" : "unexpected bytes after the end of the data");
  const std::string_view body = bytes.substr(kHeaderSize);
  if (checksum(body) != sum) throw FormatError("the data was altered (its checksum does not match)");
  return Reader(body);
}

}  // namespace

std::vector<SheetHandle> decode_sheets(std::string_view bytes) {
  Reader r = open(bytes, Encoding::Content::Sheets);
  const uint32_t count = r.take<uint32_t>();
  std::vector<SheetHandle> sheets;
  for (uint32_t k = 0; k < count; ++k) sheets.push_back(read_sheet(r));
  r.expect_end();
  return sheets;
}

SheetHandle decode_sheet(std::string_view bytes) {
  Reader r = open(bytes, Encoding::Content::Sheet);
  SheetHandle sheet = read_sheet(r);
  r.expect_end();
  return sheet;
}

CellHandle decode_cell(std::string_view bytes) {
  Reader r = open(bytes, Encoding::Content::Cell);
  std::vector<CellHandle> cells = read_cells(r, false);
  if (cells.size() != 1) throw FormatError("the data does not hold one cell");
  r.expect_end();
  // A cell's text form is kept in its value, as seal_snapshot leaves it.
  return std::move(cells[0]);
}

}  // namespace pelorix::snapshots
