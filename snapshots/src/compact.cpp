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
//   cells:  count (u64); a 12-byte entry per cell (u32 row, u32 size of its text form
//           in the buffer, u16 column, u8 value kind, u8 flags: data type in bits 0-2,
//           formula, style, hidden value, counted text); the rare texts of the flagged
//           cells in cell order (custom data type, formula, style, hidden value); the
//           counted texts (u32 count, the texts), then the number of each counted
//           cell's text (u32, in cell order); the buffer's size (u64) and the buffer:
//           the text forms of the other cells back to back, as a sealed index holds
//           them (SnapshotIndex), so that loading copies it whole.
//   text:   size (u32), UTF-8 bytes
namespace {

constexpr char kMagic[8] = {'p', 'e', 'l', 'o', 'r', 'i', 'x', 'S'};
constexpr uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = sizeof kMagic + 4 + 4 + 8 + 8;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kMergeSize = 12;

constexpr uint8_t kTypeBits = 0x07, kFormula = 0x08, kStyle = 0x10, kHidden = 0x20, kCounted = 0x40;
constexpr uint8_t kRareFlags = kFormula | kStyle | kHidden;
constexpr uint8_t kKnownFlags = kTypeBits | kRareFlags | kCounted;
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

// Cells are written, and later checked and built, in pieces on the pool.
constexpr std::size_t kPiece = 1 << 15;
std::size_t piece_count(std::size_t cells) { return (cells + kPiece - 1) / kPiece; }
std::size_t piece_end(std::size_t k, std::size_t cells) { return std::min(cells, (k + 1) * kPiece); }

// A list of cells to write, measured once: a sheet's (its index, with the buffer of
// text forms and the counted texts kept out of it, when it has them), or one cell.
class CellList {
 public:
  explicit CellList(const SnapshotIndex& index) : cells_(index.cells), index_(index.has_texts() ? &index : nullptr) {
    if (index_) {
      counted_.resize(index.distinct_shared);
      for (const SnapshotIndex::SharedText& e : index.shared) {
        if (counted_[e.text].data() == nullptr) counted_[e.text] = index.text(e.position);
      }
    }
    measure();
  }
  explicit CellList(const CellHandle& cell) : cells_(&cell, 1) { measure(); }

  std::size_t size() const {
    std::size_t size = 8 + kEntrySize * cells_.size() + 4 + 8 + buffer_size_;
    for (uint64_t bytes : rare_sizes_) size += bytes;
    for (std::string_view text : counted_) size += text_size(text);
    if (index_) size += 4 * index_->shared.size();
    return size;
  }

  void write(Writer& w) const {
    const std::size_t n = cells_.size();
    w.put(static_cast<uint64_t>(n));
    char* const entries = w.position();
    char* const rares = entries + kEntrySize * n;
    // Where each piece's rare texts and text forms go.
    std::vector<uint64_t> rare_at(rare_sizes_.size()), text_at(text_sizes_.size());
    uint64_t rare_total = 0, text_total = 0;
    for (std::size_t k = 0; k < rare_sizes_.size(); ++k) rare_at[k] = std::exchange(rare_total, rare_total + rare_sizes_[k]);
    for (std::size_t k = 0; k < text_sizes_.size(); ++k) text_at[k] = std::exchange(text_total, text_total + text_sizes_[k]);
    Writer tail(rares + rare_total);
    tail.put(static_cast<uint32_t>(counted_.size()));
    for (std::string_view text : counted_) tail.put_text(text);
    if (index_) {
      for (const SnapshotIndex::SharedText& e : index_->shared) tail.put(e.text);
    }
    tail.put(static_cast<uint64_t>(buffer_size_));
    char* const buffer = tail.position();
    parallel_for_each_task(rare_sizes_.size(), [&](std::size_t k) {
      const std::size_t first = k * kPiece;
      Writer entry(entries + kEntrySize * first), rare(rares + rare_at[k]), text(buffer + (index_ ? 0 : text_at[k]));
      std::size_t counted = index_ ? first_counted_from(first) : 0;
      for (std::size_t i = first; i < piece_end(k, n); ++i) {
        const CellRecord& c = cells_[i].unlocked();
        const bool is_counted = index_ && counted < index_->shared.size() && index_->shared[counted].position == i;
        counted += is_counted;
        entry.put(c.coordinate().row);
        if (index_) {
          entry.put(index_->offsets[i + 1] - index_->offsets[i]);  // none for a counted text
        } else {
          const std::string_view form = c.value().stored_text_form();
          entry.put(static_cast<uint32_t>(form.size()));
          text.put_bytes(form);
        }
        entry.put(c.coordinate().column);
        entry.put(static_cast<uint8_t>(c.value().kind()));
        entry.put(static_cast<uint8_t>(flags_of(c) | (is_counted ? kCounted : 0)));
        for_each_rare_text(c, [&](std::string_view t) { rare.put_text(t); });
      }
    });
    // A sealed index's buffer: the cells' text forms in one copy.
    if (index_) std::memcpy(buffer, index_->texts.data(), buffer_size_);
    w = Writer(buffer + buffer_size_);
  }

 private:
  // The bytes of each piece's rare texts and, without an index's buffer, text forms
  // (a sealed cell keeps its text form in its value: seal_snapshot).
  void measure() {
    rare_sizes_.resize(piece_count(cells_.size()));
    if (!index_) text_sizes_.resize(rare_sizes_.size());
    parallel_for_each_task(rare_sizes_.size(), [&](std::size_t k) {
      for (std::size_t i = k * kPiece; i < piece_end(k, cells_.size()); ++i) {
        const CellRecord& c = cells_[i].unlocked();
        if (!index_) text_sizes_[k] += c.value().stored_text_form().size();
        for_each_rare_text(c, [&](std::string_view t) { rare_sizes_[k] += text_size(t); });
      }
    });
    buffer_size_ = index_ ? index_->texts.size() : 0;
    for (uint64_t bytes : text_sizes_) buffer_size_ += bytes;
  }

  // Where the cells holding a counted text at or after position `first` begin in the
  // index's list of them.
  std::size_t first_counted_from(std::size_t first) const {
    const auto& shared = index_->shared;
    return static_cast<std::size_t>(
        std::lower_bound(shared.begin(), shared.end(), first,
                         [](const SnapshotIndex::SharedText& e, std::size_t p) { return e.position < p; }) -
        shared.begin());
  }

  std::span<const CellHandle> cells_;
  const SnapshotIndex* index_ = nullptr;      // null: each cell's own text form
  std::vector<std::string_view> counted_;     // the counted texts, by number
  std::vector<uint64_t> rare_sizes_, text_sizes_;  // per piece
  std::size_t buffer_size_ = 0;
};

const SnapshotIndex& index_of(const SheetRecord& sheet) {
  const SnapshotIndex* index = snapshot_index(sheet);
  if (!index) throw std::logic_error("only a sealed snapshot has a compact form");
  return *index;
}

std::size_t sheet_head_size(const SheetRecord& s) {
  return text_size(s.name) + text_size(s.sheet_state) + 4 + kMergeSize * s.merge_cells.size();
}

void write_sheet_head(Writer& w, const SheetRecord& s) {
  w.put_text(s.name);
  w.put_text(s.sheet_state);
  w.put(static_cast<uint32_t>(s.merge_cells.size()));
  for (const MergedRange& m : s.merge_cells) {
    w.put(m.start_row);
    w.put(m.end_row);
    w.put(m.start_col);
    w.put(m.end_col);
  }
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
  bool has_rare_texts() const { return (flags & kRareFlags) != 0 || type() == DataType::Custom; }
  bool counted() const { return (flags & kCounted) != 0; }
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
  // A counted text is a Text kept out of the buffer.
  if (e.counted() && (e.kind != ValueKind::Text || e.size != 0)) throw cell_error(i, "has a counted text that its kind cannot have");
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
  // A number, integer or date-time whose text is not its form would read back as a
  // made-up value (or none) when a table asks for it.
  if (!CellValue::is_text_form_of(e.kind, text)) throw cell_error(i, "has a text form that its kind cannot have");
}

// A piece of the cells being read: where its text forms, rare texts and counted cells
// begin.
struct Piece {
  std::size_t first, last;
  uint64_t text_offset = 0;
  std::size_t rare_offset = 0;
  std::size_t counted_offset = 0;
};

// Runs task(k) for every k below `count` on the pool; the error raised is that of the
// first failing task, however the work was spread.
template <class F>
void run_tasks(std::size_t count, F&& task) {
  std::vector<std::exception_ptr> failures(count);
  parallel_for_each_task(count, [&](std::size_t k) {
    try {
      task(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Runs check(piece) for every piece: the error raised is that of the first failing
// piece in cell order.
template <class Pieces, class F>
void for_each_piece(Pieces& pieces, F&& check) {
  run_tasks(pieces.size(), [&](std::size_t k) { check(pieces[k]); });
}

// Turns each piece's total (of `Piece::*field`) into the piece's offset; returns the sum.
template <class T>
T to_offsets(std::vector<Piece>& pieces, T Piece::*field) {
  T total = 0;
  for (Piece& piece : pieces) total += std::exchange(piece.*field, total);
  return total;
}

// Fewer cells than this take their records from the heap: an arena's last chunk,
// partly used, would outweigh them.
constexpr std::size_t kFewestCellsForArena = 2048;

// A list of cells read and checked whole, then built: the parts of a sealed index.
class CellsReader {
 public:
  CellsReader(Reader& r, bool sheet_order) : n_(r.take_count(kEntrySize)), entries_(r.take_bytes(n_ * kEntrySize).data()) {
    for (std::size_t k = 0; k < piece_count(n_); ++k) pieces_.push_back({k * kPiece, piece_end(k, n_)});
    check_entries(sheet_order);
    read_rare_texts(r);
    read_counted_texts(r);
    read_buffer(r);
  }

  std::size_t size() const { return n_; }

  // The cells, each keeping its text form, and the index over them. Touches nothing
  // shared: the pieces are built on the pool, each from an arena of its own.
  SnapshotIndex build() const {
    SnapshotIndex index;
    index.cells.resize(n_);
    const bool laid_out = buffer_.size() <= SnapshotIndex::kMaxTexts;  // else no buffer: see SnapshotIndex
    if (laid_out) index.offsets.resize(n_ + 1);
    std::vector<CellValue> counted;
    counted.reserve(counted_texts_.size());
    for (std::string_view text : counted_texts_) counted.push_back(CellValue::counted_text(text));
    // The buffer is copied while the cells are made.
    run_tasks(pieces_.size() + 1, [&](std::size_t k) {
      if (k == pieces_.size()) {
        if (laid_out) index.texts.assign(buffer_);
        return;
      }
      RecordArena arena;
      build_piece(pieces_[k], n_ >= kFewestCellsForArena ? &arena : nullptr, counted, index);
    });
    if (laid_out) {
      index.shared = shared_;
      index.distinct_shared = static_cast<uint32_t>(counted_texts_.size());
    }
    return index;
  }

 private:
  // Every entry and the sheet order; each piece's totals of text forms and counted cells.
  void check_entries(bool sheet_order) {
    for_each_piece(pieces_, [&](Piece& piece) {
      for (std::size_t i = piece.first; i < piece.last; ++i) {
        const Entry e = entry_at(entries_, i);
        check_entry(e, i);
        if (sheet_order && i > 0 && !(entry_at(entries_, i - 1).coordinate() < e.coordinate())) {
          throw cell_error(i, "is out of sheet order");
        }
        piece.text_offset += e.size;
        piece.counted_offset += e.counted();
      }
    });
    text_total_ = to_offsets(pieces_, &Piece::text_offset);
    counted_total_ = to_offsets(pieces_, &Piece::counted_offset);
  }

  void read_rare_texts(Reader& r) {
    const std::size_t start = r.left();
    for (Piece& piece : pieces_) {
      piece.rare_offset = start - r.left();
      for (std::size_t i = piece.first; i < piece.last; ++i) {
        const Entry e = entry_at(entries_, i);
        if (!e.has_rare_texts()) continue;
        if (e.type() == DataType::Custom) r.take_text("a data type");
        if (e.flags & kFormula) r.take_text("a formula");
        if (e.flags & kStyle) r.take_text("a style");
        if (e.flags & kHidden) r.take_text("a hidden value");
      }
    }
    rares_ = std::string_view(r.position() - (start - r.left()), start - r.left());
  }

  // The counted texts, and the number of each counted cell's: one of them.
  void read_counted_texts(Reader& r) {
    const uint32_t distinct = r.take<uint32_t>();
    if (distinct > r.left() / 4) throw FormatError("the data is cut short");
    counted_texts_.resize(distinct);
    for (std::string_view& text : counted_texts_) text = r.take_text("a counted text");
    if (counted_total_ > r.left() / 4) throw FormatError("the data is cut short");
    const char* numbers = r.take_bytes(4 * counted_total_).data();
    shared_.resize(counted_total_);
    for_each_piece(pieces_, [&](const Piece& piece) {
      std::size_t at = piece.counted_offset;
      for (std::size_t i = piece.first; i < piece.last; ++i) {
        if (!entry_at(entries_, i).counted()) continue;
        uint32_t number;
        std::memcpy(&number, numbers + 4 * at, 4);
        if (number >= distinct) throw cell_error(i, "names a counted text that is not there");
        shared_[at++] = {static_cast<uint32_t>(i), number};
      }
    });
  }

  void read_buffer(Reader& r) {
    if (r.take<uint64_t>() != text_total_) throw FormatError("the text forms' size does not match the cells'");
    buffer_ = r.take_bytes(text_total_);
    // Each piece's text forms on their own: a piece begins at a cell's text form, which
    // must begin at a character (below), so the buffer is valid UTF-8 when every piece is.
    for_each_piece(pieces_, [&](const Piece& piece) {
      uint64_t at = piece.text_offset;
      const uint64_t end = &piece == &pieces_.back() ? text_total_ : (&piece + 1)->text_offset;
      if (!is_well_formed_utf8(buffer_.substr(at, end - at))) throw FormatError("a cell's text form is not valid UTF-8");
      for (std::size_t i = piece.first; i < piece.last; ++i) {
        const Entry e = entry_at(entries_, i);
        check_text_form(e, buffer_.substr(at, e.size), i);  // a counted text is checked above
        at += e.size;
      }
    });
  }

  // Makes the cells of `piece` (their rare texts are read again, already checked) and
  // their offsets in the buffer.
  void build_piece(const Piece& piece, RecordArena* arena, const std::vector<CellValue>& counted,
                   SnapshotIndex& index) const {
    Reader rare(rares_.substr(piece.rare_offset));
    uint64_t at = piece.text_offset;
    std::size_t next_counted = piece.counted_offset;
    for (std::size_t i = piece.first; i < piece.last; ++i) {
      const Entry e = entry_at(entries_, i);
      std::string_view data_type = data_type_code(e.type());
      std::optional<std::string_view> formula, style, hidden_value;
      if (e.has_rare_texts()) {
        if (e.type() == DataType::Custom) data_type = rare.take_text(nullptr);
        if (e.flags & kFormula) formula = rare.take_text(nullptr);
        if (e.flags & kStyle) style = rare.take_text(nullptr);
        if (e.flags & kHidden) hidden_value = rare.take_text(nullptr);
      }
      CellValue value = e.counted() ? CellValue(counted[shared_[next_counted++].text])
                                    : CellValue::with_text_form(e.kind, buffer_.substr(at, e.size), arena);
      at += e.size;
      if (!index.offsets.empty()) index.offsets[i + 1] = static_cast<uint32_t>(at);
      CellHandle& cell = index.cells[i] = CellHandle::make_in(arena, e.coordinate(), std::move(value), data_type, formula);
      if (style) cell.unshared().set_style(*style);
      if (hidden_value) cell.unshared().set_hidden_value(*hidden_value);
    }
  }

  const uint64_t n_;
  const char* const entries_;
  std::vector<Piece> pieces_;
  uint64_t text_total_ = 0;
  std::size_t counted_total_ = 0;
  std::string_view rares_;
  std::vector<std::string_view> counted_texts_;
  std::vector<SnapshotIndex::SharedText> shared_;  // the counted cells, in order
  std::string_view buffer_;
};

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
  const CellsReader cells(r, true);
  SheetHandle sheet = SheetHandle::make(std::string(name), std::string(state));
  SheetRecord& record = sheet.unshared();  // not shared yet
  record.merge_cells = std::move(merge_cells);
  seal_snapshot(record, cells.build());
  return sheet;
}

}  // namespace

// ---- Encoding --------------------------------------------------------------------------

struct Encoding::Plan {
  std::vector<SheetHandle> sheets;
  CellHandle cell;
  std::vector<CellList> lists;  // each sheet's cells, or the one cell
};

Encoding::Encoding(Content content, std::vector<SheetHandle> sheets, CellHandle cell) : content_(content) {
  auto plan = std::make_shared<Plan>(Plan{std::move(sheets), std::move(cell), {}});
  std::size_t body = 0;
  if (content_ == Content::Cell) {
    body = plan->lists.emplace_back(plan->cell).size();
  } else {
    if (content_ == Content::Sheets) body += 4;
    for (const SheetHandle& sheet : plan->sheets) {
      const SheetRecord& record = sheet.unlocked();
      body += sheet_head_size(record) + plan->lists.emplace_back(index_of(record)).size();
    }
  }
  plan_ = std::move(plan);
  size_ = kHeaderSize + body;
}

Encoding Encoding::of_sheets(std::vector<SheetHandle> sheets) { return Encoding(Content::Sheets, std::move(sheets), {}); }
Encoding Encoding::of_sheet(SheetHandle sheet) { return Encoding(Content::Sheet, {std::move(sheet)}, {}); }
Encoding Encoding::of_cell(CellHandle cell) { return Encoding(Content::Cell, {}, std::move(cell)); }

void Encoding::write_to(char* out) const {
  char* const body = out + kHeaderSize;
  Writer w(body);
  if (content_ == Content::Sheets) w.put(static_cast<uint32_t>(plan_->sheets.size()));
  for (std::size_t k = 0; k < plan_->lists.size(); ++k) {
    if (content_ != Content::Cell) write_sheet_head(w, plan_->sheets[k].unlocked());
    plan_->lists[k].write(w);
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
  const CellsReader cells(r, false);
  if (cells.size() != 1) throw FormatError("the data does not hold one cell");
  r.expect_end();
  SnapshotIndex index = cells.build();
  // A cell's text form is kept in its value, as seal_snapshot leaves it.
  return std::move(index.cells[0]);
}

}  // namespace pelorix::snapshots
