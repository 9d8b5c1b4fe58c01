#include "pelorix/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <vector>

#include "decimal_digits.h"
#include "pelorix/float_format.h"
#include "pelorix/key_order.h"
#include "pelorix/value.h"

namespace pelorix {

void ByteBuffer::append(std::string_view s) {
  char* p = room(s.size());
  std::memcpy(p, s.data(), s.size());
  commit(p + s.size());
}

// Eight bytes at a time, the last eight overlapping those before them.
bool ByteBuffer::any_non_ascii(const char* begin, const char* end) {
  constexpr uint64_t kHigh = 0x8080808080808080;
  uint64_t seen = 0;
  if (end - begin >= 8) {
    uint64_t block;
    for (; end - begin > 8; begin += 8) {
      std::memcpy(&block, begin, 8);
      seen |= block;
    }
    std::memcpy(&block, end - 8, 8);
    seen |= block;
  } else {
    for (; begin != end; ++begin) seen |= static_cast<unsigned char>(*begin);
  }
  return (seen & kHigh) != 0;
}

void ByteBuffer::committed_non_ascii(std::size_t from) {
  non_ascii_ = true;
  if (!storage_) return;
  const ByteStorage::Committed kept = storage_->on_non_ascii(bytes_, from, size_, capacity_);
  bytes_ = kept.bytes;
  size_ = kept.size;
}

void ByteBuffer::grow(std::size_t n) {
  const std::size_t capacity = std::max(capacity_ * 2, size_ + n);
  char* bytes;
  if (storage_) {
    bytes = storage_->resize(bytes_, size_, capacity);
  } else {
    // realloc moves large blocks by remapping their pages rather than copying them.
    bytes = static_cast<char*>(std::realloc(bytes_, capacity));
    if (!bytes) throw std::bad_alloc();
  }
  bytes_ = bytes;
  capacity_ = capacity;
}

void ByteBuffer::release() {
  if (!storage_) std::free(bytes_);
  bytes_ = nullptr;
}

namespace {

// ---- Tokens: each writes at a cursor that has room enough and returns the new end.

template <std::size_t N>
char* write_literal(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + (N - 1);
}

using digits::write_uint;

char* write_number(char* p, double v) {
  if (!std::isfinite(v)) return write_literal(p, "null");
  return p + format_number_json(v, p);
}

char* write_bool(char* p, bool v) { return v ? write_literal(p, "true") : write_literal(p, "false"); }

// What follows the backslash for each byte that must be escaped; 0 for the bytes
// written as they are (everything from U+0020 up but the quote and the backslash,
// non-ASCII UTF-8 included).
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// A string token needs at most this room: every byte may become \u00xx.
constexpr std::size_t string_room(std::size_t bytes) { return 6 * bytes + 2; }

// Whether any of eight bytes must be escaped: below 0x20, a quote or a backslash.
// (A byte below n exists when (x - n) & ~x has a high bit set; n <= 0x80.)
bool any_escape(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
  return (((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
}

char* write_escaped(char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape = kEscape[c];
  if (escape == 0) {
    *p++ = static_cast<char>(c);
    return p;
  }
  *p++ = '\\';
  *p++ = escape;
  if (escape == 'u') {
    p = write_literal(p, "00");
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 0xF];
  }
  return p;
}

char* write_escaped(char* p, const char* in, const char* end) {
  while (in != end) p = write_escaped(p, static_cast<unsigned char>(*in++));
  return p;
}

// What the string tokens of one commit copied: the OR of their bytes, whose high
// bits tell whether any is above 0x7F. Texts are the only source of such bytes, and
// the escaper loads each of their bytes anyway: the commit is told, instead of
// reading back the bytes just written (a load that waits for the stores).
struct TextBytes {
  uint64_t seen = 0;
  bool non_ascii() const { return (seen & 0x8080808080808080) != 0; }
};

// Texts are tested for bytes to escape eight at a time, and copied as they are when
// there is none. A text shorter than eight bytes (data-type codes, most values) is
// covered by two overlapping loads of four bytes, or below four by its first, middle
// and last byte; a longer one by blocks of eight, the last of which overlaps the one
// before it.
char* write_plain_or_escaped(char* p, std::string_view s, TextBytes& texts) {
  const char* in = s.data();
  const std::size_t size = s.size();
  if (size >= 4 && size < 8) {
    uint32_t head, tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + size - 4, 4);
    texts.seen |= head | tail;
    if (any_escape(head | uint64_t{tail} << 32)) return write_escaped(p, in, in + size);
    std::memcpy(p, &head, 4);
    std::memcpy(p + size - 4, &tail, 4);
    return p + size;
  }
  if (size < 4) {
    if (size == 0) return p;
    const char first = in[0], middle = in[size / 2], last = in[size - 1];
    texts.seen |= static_cast<unsigned char>(first | middle | last);
    if (kEscape[static_cast<unsigned char>(first)] | kEscape[static_cast<unsigned char>(middle)] |
        kEscape[static_cast<unsigned char>(last)]) {
      return write_escaped(p, in, in + size);
    }
    p[0] = first;
    p[size / 2] = middle;
    p[size - 1] = last;
    return p + size;
  }
  const char* const end = in + size;
  while (end - in >= 8) {
    uint64_t block;
    std::memcpy(&block, in, 8);
    texts.seen |= block;
    if (any_escape(block)) {
      p = write_escaped(p, static_cast<unsigned char>(*in++));
      continue;
    }
    std::memcpy(p, in, 8);
    p += 8;
    in += 8;
  }
  if (in == end) return p;
  // Fewer than eight left: when the text's last eight bytes need no escape, those
  // before `in` were copied as they are, and the block may be written over them.
  const std::size_t left = static_cast<std::size_t>(end - in);
  uint64_t block;
  std::memcpy(&block, end - 8, 8);
  texts.seen |= block;
  if (any_escape(block)) return write_escaped(p, in, end);
  std::memcpy(p - (8 - left), &block, 8);
  return p + left;
}

char* write_string(char* p, std::string_view s, TextBytes& texts) {
  *p++ = '"';
  p = write_plain_or_escaped(p, s, texts);
  *p++ = '"';
  return p;
}

void append_string(ByteBuffer& out, std::string_view s) {
  TextBytes texts;
  char* const end = write_string(out.room(string_room(s.size())), s, texts);
  out.commit(end, texts.non_ascii());
}

// ---- Records

// Calls use(record) on the record of `handle` (a Shared or its Ref), read as `reads` says.
template <class Handle, class Use>
decltype(auto) with_record(const Handle& handle, RecordReads reads, Use&& use) {
  if (reads == RecordReads::WritersExcluded) return use(handle.unlocked());
  const auto record = handle.read();
  return use(*record);
}

// ---- Cells

// Room for a cell object beyond its texts: a comma, keys, punctuation, two
// coordinates, a number or a quoted date-time, and a data-type member copied whole.
constexpr std::size_t kCellRoom = 160;

std::size_t text_size(const std::optional<std::string>& s) { return s ? s->size() : 0; }

char* write_value(char* p, const CellValue& v, TextBytes& texts) {
  switch (v.kind()) {
    case ValueKind::Empty: return write_literal(p, "null");
    case ValueKind::Text: return write_string(p, v.as_text(), texts);
    case ValueKind::Number: return write_number(p, v.as_number());
    case ValueKind::Integer: return std::to_chars(p, p + 11, v.as_integer()).ptr;
    case ValueKind::Bool: return write_bool(p, v.as_bool());
    case ValueKind::DateTime:
      *p++ = '"';
      p += format_date_time(v.as_date_time(), 'T', p);
      *p++ = '"';
      return p;
  }
  return p;
}

// The "data_type" member for each data type but Custom, written whole: its code
// needs no escape. Each token is copied with its full length, past its end.
struct DataTypeMember {
  char text[24];
  std::size_t size;
};
constexpr std::array<DataTypeMember, 7> kDataTypeMembers = [] {
  std::array<DataTypeMember, 7> members{};
  for (std::size_t t = 0; t < members.size(); ++t) {
    const std::string_view code = data_type_code(static_cast<DataType>(t));
    DataTypeMember& m = members[t];
    for (char c : std::string_view(",\"data_type\":\"")) m.text[m.size++] = c;
    for (char c : code) m.text[m.size++] = c;
    m.text[m.size++] = '"';
  }
  return members;
}();

char* write_data_type(char* p, const CellRecord& cell, TextBytes& texts) {
  const DataType kind = cell.data_type_kind();
  if (kind == DataType::Custom) return write_string(write_literal(p, ",\"data_type\":"), cell.data_type(), texts);
  const DataTypeMember& member = kDataTypeMembers[static_cast<std::size_t>(kind)];
  std::memcpy(p, member.text, sizeof member.text);
  return p + member.size;
}

// The cell object, after a comma unless it is the first of its array.
void write_cell(ByteBuffer& out, const CellRecord& cell, bool first) {
  const CellValue& value = cell.value();
  const auto& formula = cell.formula();
  const auto& style = cell.style();
  const auto& hidden = cell.hidden_value();
  std::size_t text_sizes = text_size(formula) + text_size(style) + text_size(hidden);
  if (cell.data_type_kind() == DataType::Custom) text_sizes += cell.data_type().size();
  if (value.kind() == ValueKind::Text) text_sizes += value.as_text().size();

  char* p = out.room(kCellRoom + string_room(text_sizes));
  if (!first) *p++ = ',';
  const Coordinate at = cell.coordinate();
  p = write_uint(write_literal(p, "{\"row\":"), at.row);
  p = write_uint(write_literal(p, ",\"column\":"), at.column);
  TextBytes texts;
  p = write_value(write_literal(p, ",\"value\":"), value, texts);
  if (formula) p = write_string(write_literal(p, ",\"formula\":"), *formula, texts);
  p = write_data_type(p, cell, texts);
  if (style) p = write_string(write_literal(p, ",\"style_id\":"), *style, texts);
  if (hidden) p = write_string(write_literal(p, ",\"hidden_value\":"), *hidden, texts);
  *p++ = '}';
  out.commit(p, texts.non_ascii());
}

// Cells in sheet order by their records' coordinates, each written and placed
// under one read lock. Used when the map keys cannot be trusted for the order (see
// CellWriter): every object is written into a scratch buffer, then the objects are
// sorted by the coordinates read with them and spliced into the output.
class ByRecordOrder {
 public:
  void write(const CellMap& cells, RecordReads reads, ByteBuffer& out) {
    bytes_.clear();
    placed_.clear();
    placed_.reserve(cells.size());
    for (const auto& entry : cells) {
      with_record(entry.second, reads, [&](const CellRecord& cell) {
        const std::size_t begin = bytes_.size();
        write_cell(bytes_, cell, true);
        placed_.push_back({cell.coordinate().key(), entry.first.key(), begin, bytes_.size()});
      });
    }
    // Two records may carry one coordinate: the key each is filed under decides.
    std::sort(placed_.begin(), placed_.end(), [](const Placed& a, const Placed& b) {
      return a.key != b.key ? a.key < b.key : a.filed_at < b.filed_at;
    });
    char* p = out.room(bytes_.size() + placed_.size() + 2);
    *p++ = '[';
    for (std::size_t i = 0; i < placed_.size(); ++i) {
      if (i != 0) *p++ = ',';
      const std::size_t size = placed_[i].end - placed_[i].begin;
      std::memcpy(p, bytes_.view().data() + placed_[i].begin, size);
      p += size;
    }
    *p++ = ']';
    out.commit(p);
  }

 private:
  struct Placed {
    uint64_t key;       // the record's coordinate
    uint64_t filed_at;  // its key in the cell map
    std::size_t begin, end;
  };
  ByteBuffer bytes_;
  std::vector<Placed> placed_;
};

// The "cells" array of a sheet. The map keys equal the records' coordinates (the
// sheet keeps them so), so the cells are visited in key order, which is also the
// order in which rows are usually built and allocated, and written straight into the
// output, each read once (under one read lock unless writers are excluded). A record shared with a copied sheet may have been
// moved by the other sheet's deletion, away from the key it is filed under here: the
// first such cell sends the whole array to ByRecordOrder. Reused across the sheets.
class CellWriter {
 public:
  void write(const CellMap& cells, RecordReads reads, ByteBuffer& out) {
    const std::size_t start = out.size();
    out.reserve(kTypicalCellSize * cells.size());  // one allocation in the usual case
    out.append("[");
    bool first = true;
    const bool in_place = order_.for_each(cells, [&](uint64_t key, CellHandle::Ref handle) {
      return with_record(handle, reads, [&](const CellRecord& cell) {
        if (cell.coordinate().key() != key) return false;
        write_cell(out, cell, first);
        first = false;
        // A lock waits for these stores to complete: have the output's next lines
        // fetched early.
        out.prefetch_for_write(kWriteAhead);
        return true;
      });
    });
    if (!in_place) {
      out.truncate(start);
      by_record_.write(cells, reads, out);
      return;
    }
    out.append("]");
  }

 private:
  static constexpr std::size_t kTypicalCellSize = 64;
  static constexpr std::size_t kWriteAhead = 1024;
  KeyOrder order_;
  ByRecordOrder by_record_;
};

// ---- Sheets

// Room for one row or column entry, member name included.
constexpr std::size_t kEntryRoom = 96;

void write_merge_cells(ByteBuffer& out, const std::vector<MergedRange>& ranges) {
  char* p = out.room(20 + ranges.size() * 56);
  p = write_literal(p, ",\"merge_cells\":[");
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const MergedRange& r = ranges[i];
    if (i != 0) *p++ = ',';
    *p++ = '[';
    p = write_uint(p, r.start_row);
    *p++ = ',';
    p = write_uint(p, r.end_row);
    *p++ = ',';
    p = write_uint(p, r.start_col);
    *p++ = ',';
    p = write_uint(p, r.end_col);
    *p++ = ']';
  }
  *p++ = ']';
  out.commit(p);
}

// The texts that tell row dimensions from column dimensions.
struct DimensionKeys {
  std::string_view head;     // ,"row_dimensions":{
  std::string_view entries;  // "rows":{
  std::string_view number;   // ":{"row_num":
  std::string_view size;     // ,"height":
  std::string_view fallback; // "default_height":
};
constexpr DimensionKeys kRowKeys = {",\"row_dimensions\":{", "\"rows\":{", "\":{\"row_num\":", ",\"height\":",
                                    "\"default_height\":"};
constexpr DimensionKeys kColumnKeys = {",\"column_dimensions\":{", "\"columns\":{", "\":{\"col_num\":",
                                       ",\"width\":", "\"default_width\":"};

char* write_text(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// {"rows":{"3":{"row_num":3,"height":30.5,"hidden":false},...},"default_height":20.0}
// with the members in map order; "rows" only when there is an entry.
template <class Map, class Fields>
void write_dimensions(ByteBuffer& out, const DimensionKeys& keys, const Map& entries, double fallback,
                      Fields fields) {
  char* p = out.room(96 + entries.size() * kEntryRoom);
  p = write_text(p, keys.head);
  if (!entries.empty()) {
    p = write_text(p, keys.entries);
    bool first = true;
    for (const auto& [number, entry] : entries) {
      const auto [stored_number, size, hidden] = fields(entry);
      if (!first) *p++ = ',';
      first = false;
      *p++ = '"';
      p = write_text(write_uint(p, number), keys.number);
      p = write_number(write_text(write_uint(p, stored_number), keys.size), size);
      p = write_bool(write_literal(p, ",\"hidden\":"), hidden);
      *p++ = '}';
    }
    p = write_literal(p, "},");
  }
  p = write_number(write_text(p, keys.fallback), fallback);
  *p++ = '}';
  out.commit(p);
}

void write_dimensions(ByteBuffer& out, const SheetRecord& sheet) {
  write_dimensions(out, kRowKeys, sheet.rows, sheet.default_height, [](const RowEntry& e) {
    return std::tuple<uint32_t, double, bool>(e.row_num, e.height, e.hidden);
  });
  write_dimensions(out, kColumnKeys, sheet.columns, sheet.default_width, [](const ColumnEntry& e) {
    return std::tuple<uint32_t, double, bool>(e.col_num, e.width, e.hidden);
  });
}

void write_comments(ByteBuffer& out, const std::vector<CommentHandle>& comments, RecordReads reads) {
  out.append(",\"comments\":[");
  for (std::size_t i = 0; i < comments.size(); ++i) {
    with_record(comments[i], reads, [&](const CommentRecord& comment) {
      char* p = out.room(64 + string_room(comment.author.size()) + string_room(comment.text.size()));
      if (i != 0) *p++ = ',';
      p = write_uint(write_literal(p, "{\"row\":"), comment.coordinate.row);
      p = write_uint(write_literal(p, ",\"column\":"), comment.coordinate.column);
      TextBytes texts;
      p = write_string(write_literal(p, ",\"author\":"), comment.author, texts);
      p = write_string(write_literal(p, ",\"text\":"), comment.text, texts);
      *p++ = '}';
      out.commit(p, texts.non_ascii());
    });
  }
  out.append("]");
}

void write_sheet(ByteBuffer& out, const SheetRecord& sheet, RecordReads reads, CellWriter& cells) {
  out.append("{\"name\":");
  append_string(out, sheet.name);
  out.append(",\"sheet_state\":");
  append_string(out, sheet.sheet_state);
  if (!sheet.merge_cells.empty()) write_merge_cells(out, sheet.merge_cells);
  out.append(",\"cells\":");
  cells.write(sheet.cells, reads, out);
  write_dimensions(out, sheet);
  write_comments(out, sheet.comments, reads);
  out.append("}");
}

}  // namespace

void write_book_json(const BookRecord& book, ByteBuffer& out, RecordReads reads) {
  CellWriter cells;
  out.append("{\"sheets\":[");
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    if (i != 0) out.append(",");
    write_sheet(out, *book.sheets[i].read(), reads, cells);
  }
  out.append("]}");
}

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t at = out.size();
  out.resize(at + string_room(text.size()));
  char* p = out.data() + at;
  *p++ = '"';
  p = write_escaped(p, text.data(), text.data() + text.size());
  *p++ = '"';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace pelorix
