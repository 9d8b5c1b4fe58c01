#include "columns.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "pelorix/coordinate.h"
#include "pelorix/base/parallel.h"
#include "pelorix/tables/error.h"

namespace pelorix::tables {
namespace {

// Rows of one column handled as one task; a multiple of 8, so that pieces write
// bitmaps a whole byte apart.
constexpr std::size_t kRowPiece = std::size_t{1} << 15;
constexpr uint64_t kNone = UINT64_MAX;

constexpr uint8_t bit(ValueKind k) { return static_cast<uint8_t>(1u << static_cast<unsigned>(k)); }
constexpr uint8_t kNumbers = bit(ValueKind::Number) | bit(ValueKind::Integer);

// What a grid slot gives the table: its cell's entry, or nothing.
class Entries {
 public:
  Entries(const CellSource& cells, bool formulas) : cells_(cells), formulas_(formulas) {}
  Entry at(uint32_t slot) const { return slot == kNoCell ? Entry{} : cells_.entry(slot, formulas_); }

 private:
  const CellSource& cells_;
  const bool formulas_;
};

// What one piece of a column holds: the kinds, the first row of each, the bytes of
// the text forms the source holds, the values whose forms it does not, and the empty
// slots.
struct Survey {
  uint8_t kinds = 0;
  std::array<uint64_t, 6> first;
  uint64_t text_bytes = 0;
  uint64_t unformed = 0;
  uint64_t nulls = 0;
  Survey() { first.fill(kNone); }
};

// The type a column's kinds make, or nullopt for a mix that fits no one type.
std::optional<ColumnType> inferred(uint8_t kinds) {
  if (kinds == 0) return ColumnType::Null;
  if (kinds == bit(ValueKind::Integer)) return ColumnType::Int64;
  if ((kinds & ~kNumbers) == 0) return ColumnType::Float64;
  if (kinds == bit(ValueKind::Bool)) return ColumnType::Bool;
  if (kinds == bit(ValueKind::DateTime)) return ColumnType::Timestamp;
  if (kinds == bit(ValueKind::Text)) return ColumnType::Utf8;
  return std::nullopt;
}

const char* kind_words(ValueKind kind) {
  switch (kind) {
    case ValueKind::Text: return "a text";
    case ValueKind::Number: return "a number";
    case ValueKind::Integer: return "an integer";
    case ValueKind::Bool: return "a boolean";
    case ValueKind::DateTime: return "a date-time";
    case ValueKind::Empty: break;
  }
  return "nothing";
}

// "a text ('n/a')", the text cut short at a character boundary.
std::string described(const Entry& e) {
  constexpr std::size_t kShown = 40;
  std::optional<TextForm> scratch;
  std::string_view text = text_form(e, scratch);
  bool cut = false;
  if (text.size() > kShown) {
    std::size_t end = kShown;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
    cut = true;
  }
  return std::string(kind_words(e.kind)) + " ('" + std::string(text) + (cut ? "...')" : "')");
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Milliseconds since 1970-01-01 00:00:00; a fraction below the millisecond is cut.
int64_t epoch_milliseconds(const DateTime& t) {
  const int64_t seconds = days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  return seconds * 1000 + t.nanosecond / 1'000'000;
}

void set_bit(Buffer& bits, uint64_t i) { bits.as<uint8_t>()[i / 8] |= static_cast<uint8_t>(1u << (i % 8)); }

// One column being built: its grid, its plan and its buffers.
struct Builder {
  const uint32_t* slots = nullptr;
  std::vector<Survey> pieces;
  std::optional<ColumnType> fixed;
  ColumnType type = ColumnType::Null;
  uint64_t misfit = kNone;       // the first row whose cell does not fit the type
  uint64_t first_value = kNone;  // under strict types, the row that set the type
  bool measure_forms = false;     // utf8 with values whose forms the source does not hold
  std::vector<uint64_t> misfits;  // per piece, while filling
  Column column;
};

void survey(const Entries& entries, const uint32_t* slots, uint64_t begin, uint64_t end, Survey& out) {
  for (uint64_t r = begin; r < end; ++r) {
    const Entry e = entries.at(slots[r]);
    if (e.kind == ValueKind::Empty) {
      ++out.nulls;
      continue;
    }
    const auto k = static_cast<std::size_t>(e.kind);
    if (out.first[k] == kNone) out.first[k] = r;
    out.kinds |= bit(e.kind);
    if (e.held) out.text_bytes += e.text.size();
    else ++out.unformed;
  }
}

// The bytes of the forms the source does not hold, made to be counted (a column of
// numbers that became texts).
void measure_forms(const Entries& entries, const uint32_t* slots, uint64_t begin, uint64_t end, Survey& out) {
  for (uint64_t r = begin; r < end; ++r) {
    const Entry e = entries.at(slots[r]);
    if (e.kind != ValueKind::Empty && !e.held) out.text_bytes += TextForm(*e.value).view().size();
  }
}

// Whether a cell of `kind` fits a column of `type` other than utf8.
bool fits(ValueKind kind, ColumnType type) {
  switch (type) {
    case ColumnType::Int64:
    case ColumnType::Float64: return kind == ValueKind::Integer || kind == ValueKind::Number;
    case ColumnType::Bool: return kind == ValueKind::Bool;
    case ColumnType::Timestamp: return kind == ValueKind::DateTime;
    default: return false;
  }
}

// Writes `v` (of a kind that fits) at row `r`; false when its value does not fit.
bool put_value(const CellValue& v, ColumnType type, uint64_t r, Column& c) {
  switch (type) {
    case ColumnType::Int64: {
      if (v.kind() == ValueKind::Integer) {
        c.values.as<int64_t>()[r] = v.as_integer();
        return true;
      }
      // A whole number in range: 2^63 itself is not.
      const double d = v.as_number();
      if (!(std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
      c.values.as<int64_t>()[r] = static_cast<int64_t>(d);
      return true;
    }
    case ColumnType::Float64:
      c.values.as<double>()[r] = v.kind() == ValueKind::Integer ? v.as_integer() : v.as_number();
      return true;
    case ColumnType::Bool:
      if (v.as_bool()) set_bit(c.values, r);
      return true;
    case ColumnType::Timestamp: c.values.as<int64_t>()[r] = epoch_milliseconds(v.as_date_time()); return true;
    default: return false;
  }
}

// The value of `e` in a column of `type`, written at row `r`; false when it does not fit.
bool put(const Entry& e, std::string_view form, ColumnType type, uint64_t r, Column& c, char* text_at) {
  if (type == ColumnType::Utf8) {
    std::memcpy(text_at, form.data(), form.size());
    return true;
  }
  if (!fits(e.kind, type)) return false;
  // A snapshot's value is read back from its kept text form; the direct path's is plain.
  if (!e.value->text_form_kept()) return put_value(*e.value, type, r, c);
  return put_value(e.value->read_back(), type, r, c);
}

// Fills rows [begin, end); returns the first row that did not fit, or kNone.
uint64_t fill(const Entries& entries, Builder& b, uint64_t begin, uint64_t end, uint64_t text_offset) {
  Column& c = b.column;
  const bool utf8 = b.type == ColumnType::Utf8;
  int32_t* offsets = utf8 ? c.values.as<int32_t>() : nullptr;
  char* text = utf8 ? c.text.as<char>() : nullptr;
  uint64_t misfit = kNone;
  for (uint64_t r = begin; r < end; ++r) {
    const Entry e = entries.at(b.slots[r]);
    if (e.kind != ValueKind::Empty) {
      std::optional<TextForm> scratch;
      const std::string_view form = utf8 ? text_form(e, scratch) : std::string_view();
      if (!put(e, form, b.type, r, c, text ? text + text_offset : nullptr) && misfit == kNone) misfit = r;
      if (c.null_count) set_bit(c.validity, r);
      text_offset += form.size();
    }
    if (utf8) offsets[r + 1] = static_cast<int32_t>(text_offset);
  }
  return misfit;
}

// Settles the column's type from its survey; an inferred mix under strict types
// marks the first cell that differs from the column's first value.
void settle(Builder& b, bool strict) {
  Survey all;
  for (const Survey& s : b.pieces) {
    all.kinds |= s.kinds;
    all.nulls += s.nulls;
    all.unformed += s.unformed;
    for (std::size_t k = 0; k < all.first.size(); ++k) all.first[k] = std::min(all.first[k], s.first[k]);
  }
  Column& c = b.column;
  c.null_count = static_cast<int64_t>(all.nulls);
  if (b.fixed) {
    b.type = *b.fixed;
  } else if (auto type = inferred(all.kinds)) {
    b.type = *type;
  } else if (!strict) {
    b.type = ColumnType::Utf8;  // the cells' text forms
  } else {
    const auto first_kind = static_cast<std::size_t>(std::min_element(all.first.begin(), all.first.end()) - all.first.begin());
    uint8_t fits = bit(static_cast<ValueKind>(first_kind));
    if (fits & kNumbers) fits = kNumbers;
    for (std::size_t k = 0; k < all.first.size(); ++k) {
      if (!(fits & bit(static_cast<ValueKind>(k))) && all.first[k] < b.misfit) b.misfit = all.first[k];
    }
    b.first_value = all.first[first_kind];
    return;
  }
  c.type = b.type;
  b.measure_forms = b.type == ColumnType::Utf8 && all.unformed > 0;
}

// The column's buffers, once its texts are measured.
void allocate(Builder& b, uint64_t rows) {
  Column& c = b.column;
  if (b.misfit != kNone || b.type == ColumnType::Null) return;
  uint64_t text_bytes = 0;
  for (const Survey& s : b.pieces) text_bytes += s.text_bytes;
  if (b.type == ColumnType::Utf8 && text_bytes > static_cast<uint64_t>(INT32_MAX)) {
    throw Error("column '" + c.name + "' holds more than 2 GiB of text");
  }
  if (c.null_count) c.validity = Buffer((rows + 7) / 8);
  switch (b.type) {
    case ColumnType::Bool: c.values = Buffer((rows + 7) / 8); break;
    case ColumnType::Utf8:
      c.values = Buffer((rows + 1) * sizeof(int32_t));
      c.text = Buffer(text_bytes);
      break;
    default: c.values = Buffer(rows * sizeof(int64_t)); break;
  }
}

}  // namespace

std::vector<Column> make_columns(const CellSource& cells, const Layout& layout, bool strict_types,
                                 bool formulas) {
  const Entries entries(cells, formulas);
  const uint64_t rows = layout.rows;
  const std::size_t pieces = std::max<std::size_t>(1, (rows + kRowPiece - 1) / kRowPiece);
  const std::size_t width = layout.columns.size();
  std::vector<Builder> builders(width);
  for (std::size_t k = 0; k < width; ++k) {
    builders[k].slots = layout.slots.data() + k * rows;
    builders[k].fixed = layout.types[k];
    builders[k].pieces.resize(pieces);
    builders[k].misfits.assign(pieces, kNone);
    builders[k].column.name = layout.names[k];
  }
  const auto piece_rows = [&](std::size_t p) {
    return std::pair<uint64_t, uint64_t>{p * kRowPiece, std::min<uint64_t>(rows, (p + 1) * kRowPiece)};
  };
  // Every piece of every column is a task of its own, in both passes.
  parallel_for_each_task(width * pieces, [&](std::size_t task) {
    Builder& b = builders[task / pieces];
    const auto [begin, end] = piece_rows(task % pieces);
    survey(entries, b.slots, begin, end, b.pieces[task % pieces]);
  });
  for (Builder& b : builders) settle(b, strict_types);
  parallel_for_each_task(width * pieces, [&](std::size_t task) {
    Builder& b = builders[task / pieces];
    if (!b.measure_forms) return;
    const auto [begin, end] = piece_rows(task % pieces);
    measure_forms(entries, b.slots, begin, end, b.pieces[task % pieces]);
  });
  for (Builder& b : builders) allocate(b, rows);
  parallel_for_each_task(width * pieces, [&](std::size_t task) {
    Builder& b = builders[task / pieces];
    if (b.misfit != kNone) return;  // strict types refused the column already
    const std::size_t p = task % pieces;
    uint64_t text_offset = 0;
    for (std::size_t q = 0; q < p; ++q) text_offset += b.pieces[q].text_bytes;
    const auto [begin, end] = piece_rows(p);
    b.misfits[p] = fill(entries, b, begin, end, text_offset);
  });

  std::vector<Column> out;
  out.reserve(width);
  for (std::size_t k = 0; k < width; ++k) {
    Builder& b = builders[k];
    if (b.misfit == kNone) b.misfit = *std::min_element(b.misfits.begin(), b.misfits.end());
    if (b.misfit == kNone) {
      out.push_back(std::move(b.column));
      continue;
    }
    const auto cell_at = [&](uint64_t r) {
      return a1_text({static_cast<uint32_t>(layout.first_row + r), layout.columns[k]});
    };
    std::string message = "column '" + b.column.name + "': cell " + cell_at(b.misfit) + " holds " +
                          described(entries.at(b.slots[b.misfit]));
    if (b.first_value != kNone) {
      message += ", where the column's first value, cell " + cell_at(b.first_value) + ", is " +
                 kind_words(entries.at(b.slots[b.first_value]).kind) + " (strict types)";
    } else {
      message += ", which does not fit the column's type " + std::string(type_name(b.type));
    }
    throw Error(message);
  }
  return out;
}

}  // namespace pelorix::tables
