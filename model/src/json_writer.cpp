#include "pelorix/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "pelorix/float_format.h"
#include "pelorix/value.h"

namespace pelorix {

void ByteBuffer::append(std::string_view s) {
  char* p = room(s.size());
  std::memcpy(p, s.data(), s.size());
  commit(p + s.size());
}

void ByteBuffer::grow(std::size_t n) {
  const std::size_t capacity = std::max(capacity_ * 2, size_ + n);
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

namespace {

// ---- Tokens: each writes at a cursor that has room enough and returns the new end.

template <std::size_t N>
char* write_literal(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + (N - 1);
}

char* write_uint(char* p, uint32_t v) { return std::to_chars(p, p + 10, v).ptr; }

// Room for any number: the float layout, an integer or null.
constexpr std::size_t kNumberRoom = 32;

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

char* write_string(char* p, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const char escape = kEscape[c];
    if (escape == 0) {
      *p++ = ch;
      continue;
    }
    *p++ = '\\';
    *p++ = escape;
    if (escape == 'u') {
      p = write_literal(p, "00");
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
    }
  }
  *p++ = '"';
  return p;
}

void append_string(ByteBuffer& out, std::string_view s) {
  out.commit(write_string(out.room(string_room(s.size())), s));
}

// ---- Cells

// Room for a cell object beyond its texts: keys, punctuation, two coordinates and a
// number or a quoted date-time.
constexpr std::size_t kCellRoom = 160;

std::size_t text_size(const std::optional<std::string>& s) { return s ? s->size() : 0; }

std::size_t cell_room(const CellRecord& cell) {
  std::size_t texts = cell.data_type().size() + text_size(cell.formula()) + text_size(cell.style()) +
                      text_size(cell.hidden_value());
  if (cell.value().kind() == ValueKind::Text) texts += cell.value().as_text().size();
  return kCellRoom + string_room(texts);
}

char* write_value(char* p, const CellValue& v) {
  switch (v.kind()) {
    case ValueKind::Empty: return write_literal(p, "null");
    case ValueKind::Text: return write_string(p, v.as_text());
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

char* write_cell(char* p, const CellRecord& cell) {
  const Coordinate at = cell.coordinate();
  p = write_uint(write_literal(p, "{\"row\":"), at.row);
  p = write_uint(write_literal(p, ",\"column\":"), at.column);
  p = write_value(write_literal(p, ",\"value\":"), cell.value());
  if (const auto& formula = cell.formula()) p = write_string(write_literal(p, ",\"formula\":"), *formula);
  p = write_string(write_literal(p, ",\"data_type\":"), cell.data_type());
  if (const auto& style = cell.style()) p = write_string(write_literal(p, ",\"style_id\":"), *style);
  if (const auto& hidden = cell.hidden_value()) p = write_string(write_literal(p, ",\"hidden_value\":"), *hidden);
  *p++ = '}';
  return p;
}

// The cells of a sheet are written one by one, each under its own read lock and in
// map order, into a scratch buffer; the written objects are then put in sheet order
// by their coordinates, read under the same lock. Each cell is thus locked and
// formatted once. Reused across the sheets of a book.
class CellScratch {
 public:
  void write(const CellMap& cells, ByteBuffer& out, std::size_t tail_room) {
    bytes_.clear();
    placed_.clear();
    placed_.reserve(cells.size());
    for (const auto& [filed_at, handle] : cells) {
      const auto cell = handle.read();
      const std::size_t begin = bytes_.size();
      bytes_.commit(write_cell(bytes_.room(cell_room(*cell)), *cell));
      placed_.push_back({cell->coordinate().key(), filed_at.key(), begin, bytes_.size()});
    }
    // A record shared with a copied sheet may have been moved onto the coordinate of
    // another cell of this sheet: the key it is filed under decides between them.
    std::sort(placed_.begin(), placed_.end(), [](const Placed& a, const Placed& b) {
      return a.key != b.key ? a.key < b.key : a.filed_at < b.filed_at;
    });

    char* p = out.room(bytes_.size() + placed_.size() + 2 + tail_room);
    *p++ = '[';
    const char* from = bytes_.view().data();
    for (std::size_t i = 0; i < placed_.size(); ++i) {
      if (i != 0) *p++ = ',';
      const std::size_t size = placed_[i].end - placed_[i].begin;
      std::memcpy(p, from + placed_[i].begin, size);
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

void write_comments(ByteBuffer& out, const std::vector<CommentHandle>& comments) {
  out.append(",\"comments\":[");
  for (std::size_t i = 0; i < comments.size(); ++i) {
    const auto comment = comments[i].read();
    char* p = out.room(64 + string_room(comment->author.size()) + string_room(comment->text.size()));
    if (i != 0) *p++ = ',';
    p = write_uint(write_literal(p, "{\"row\":"), comment->coordinate.row);
    p = write_uint(write_literal(p, ",\"column\":"), comment->coordinate.column);
    p = write_string(write_literal(p, ",\"author\":"), comment->author);
    p = write_string(write_literal(p, ",\"text\":"), comment->text);
    *p++ = '}';
    out.commit(p);
  }
  out.append("]");
}

void write_sheet(ByteBuffer& out, const SheetRecord& sheet, CellScratch& cells) {
  out.append("{\"name\":");
  append_string(out, sheet.name);
  out.append(",\"sheet_state\":");
  append_string(out, sheet.sheet_state);
  if (!sheet.merge_cells.empty()) write_merge_cells(out, sheet.merge_cells);
  out.append(",\"cells\":");
  // Room for what follows the cells too, so that the large splice is not copied again.
  const std::size_t tail_room = 256 + (sheet.rows.size() + sheet.columns.size()) * kEntryRoom;
  cells.write(sheet.cells, out, tail_room);
  write_dimensions(out, sheet);
  write_comments(out, sheet.comments);
  out.append("}");
}

}  // namespace

ByteBuffer write_book_json(const BookRecord& book) {
  ByteBuffer out;
  CellScratch cells;
  out.append("{\"sheets\":[");
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    if (i != 0) out.append(",");
    write_sheet(out, *book.sheets[i].read(), cells);
  }
  out.append("]}");
  return out;
}

}  // namespace pelorix
