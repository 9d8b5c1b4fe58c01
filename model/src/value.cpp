#include "pelorix/value.h"

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "decimal_digits.h"
#include "pelorix/float_format.h"
#include "pelorix/unicode.h"

namespace pelorix {

// ---- DateTime ----

namespace {

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

DateTimeError validate_date_time(const DateTime& dt) {
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month)) {
    return DateTimeError::Date;
  }
  if (dt.hour > 23 || dt.minute > 59 || dt.second > 59 || dt.nanosecond > 999'999'999) {
    return DateTimeError::Time;
  }
  return DateTimeError::None;
}

std::size_t format_date_time(const DateTime& dt, char separator, char* out) {
  using digits::write_3;
  using digits::write_padded;
  char* p = out;
  int year = dt.year;
  if (year < 0) {
    *p++ = '-';
    year = -year;
  }
  p = write_padded(p, static_cast<uint32_t>(year), 4);
  *p++ = '-';
  p = write_padded(p, dt.month, 2);
  *p++ = '-';
  p = write_padded(p, dt.day, 2);
  *p++ = separator;
  p = write_padded(p, dt.hour, 2);
  *p++ = ':';
  p = write_padded(p, dt.minute, 2);
  *p++ = ':';
  p = write_padded(p, dt.second, 2);
  if (const uint32_t ns = dt.nanosecond; ns != 0) {
    *p++ = '.';
    // Milliseconds, microseconds or nanoseconds: the fewest groups of three digits
    // that hold the fraction exactly.
    const int groups = ns % 1'000'000 == 0 ? 1 : ns % 1'000 == 0 ? 2 : 3;
    const uint32_t v = groups == 1 ? ns / 1'000'000 : groups == 2 ? ns / 1'000 : ns;
    if (v >= (groups == 1 ? 1'000u : groups == 2 ? 1'000'000u : 1'000'000'000u)) {
      p = digits::write_uint(p, v);  // not a valid fraction (unchecked records): all its digits
    } else {
      if (groups == 3) p = write_3(p, v / 1'000'000);
      if (groups >= 2) p = write_3(p, v / 1'000 % 1'000);
      p = write_3(p, v % 1'000);
    }
  }
  return static_cast<std::size_t>(p - out);
}

bool read_date_time(std::string_view s, DateTime& out) {
  std::size_t at = 0;
  const auto number = [&](std::size_t digits, uint32_t& value) {
    if (s.size() - at < digits) return false;
    value = 0;
    for (std::size_t end = at + digits; at < end; ++at) {
      if (s[at] < '0' || s[at] > '9') return false;
      value = value * 10 + static_cast<uint32_t>(s[at] - '0');
    }
    return true;
  };
  const auto then = [&](char c) { return at < s.size() && s[at++] == c; };
  const bool negative = !s.empty() && s[0] == '-';
  at = negative ? 1 : 0;
  const std::size_t year_digits = s.find('-', at) == at + 5 ? 5 : 4;  // int16_t years
  uint32_t year, month, day, hour, minute, second, fraction = 0;
  if (!number(year_digits, year) || year > 32768 || !then('-') || !number(2, month) || !then('-') || !number(2, day) || at++ >= s.size() ||
      !number(2, hour) || !then(':') || !number(2, minute) || !then(':') || !number(2, second)) {
    return false;
  }
  if (at < s.size()) {
    const std::size_t digits = s.size() - at - 1;
    if (!then('.') || (digits != 3 && digits != 6 && digits != 9) || !number(digits, fraction)) return false;
    for (std::size_t d = digits; d < 9; ++d) fraction *= 10;
  }
  out = DateTime{static_cast<int16_t>(negative ? -static_cast<int>(year) : static_cast<int>(year)),
                 static_cast<uint8_t>(month), static_cast<uint8_t>(day), static_cast<uint8_t>(hour),
                 static_cast<uint8_t>(minute), static_cast<uint8_t>(second), fraction};
  return true;
}

// ---- CompactText ----

void CompactText::assign(std::string_view s, RecordArena* arena) {
  if (s.size() <= kInline) {
    std::memcpy(bytes_, s.data(), s.size());
    bytes_[kInline] = static_cast<unsigned char>(s.size());
    return;
  }
  if (s.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("cell text longer than 4 GiB");
  }
  const bool in_arena = arena && s.size() <= RecordArena::kMaxPiece;
  char* data = in_arena ? static_cast<char*>(arena->allocate(s.size())) : new char[s.size()];
  std::memcpy(data, s.data(), s.size());
  set_pointer(data, static_cast<uint32_t>(s.size()), in_arena ? kArena : kHeap);
}

// The holders of a counted block, right before its bytes.
struct CompactText::Counted {
  std::atomic<uint64_t> holders{1};
  static Counted* of(const char* data) { return reinterpret_cast<Counted*>(const_cast<char*>(data)) - 1; }
};

CompactText CompactText::counted(std::string_view s) {
  if (s.size() <= kInline) return CompactText(s);
  if (s.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("cell text longer than 4 GiB");
  static_assert(sizeof(Counted) == 8 && alignof(Counted) <= alignof(std::max_align_t));
  char* block = static_cast<char*>(::operator new(sizeof(Counted) + s.size()));
  new (block) Counted;
  char* data = block + sizeof(Counted);
  std::memcpy(data, s.data(), s.size());
  CompactText text;
  text.set_pointer(data, static_cast<uint32_t>(s.size()), kCounted);
  return text;
}

// Expects *this to own nothing.
void CompactText::copy_from(const CompactText& o) {
  if (!o.is_counted()) {
    assign(o.view());
    return;
  }
  const std::string_view shared = o.view();
  Counted::of(shared.data())->holders.fetch_add(1, std::memory_order_relaxed);
  std::memcpy(bytes_, o.bytes_, kStateBytes);
}

void CompactText::release() {
  if (bytes_[kInline] > kInline) {
    char* data;
    std::memcpy(&data, bytes_, sizeof data);
    if (bytes_[kInline] == kArena) {
      RecordArena::release(data);
    } else if (bytes_[kInline] == kCounted) {
      // The last holder sees every other holder's reads done before the block goes.
      Counted* counted = Counted::of(data);
      if (counted->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        counted->~Counted();
        ::operator delete(counted);
      }
    } else if (bytes_[kInline] == kHeap) {
      delete[] data;
    }  // a borrowed text belongs to its owner
  }
  clear_to_inline();  // a later failing assign must not leave a dangling pointer
}

// ---- CellValue ----

CellValue CellValue::text(std::string_view s, RecordArena* arena) {
  CellValue v;
  new (&v.text_) CompactText(s, arena);
  v.set_kind(ValueKind::Text);
  return v;
}

CellValue CellValue::counted_text(std::string_view s) {
  CellValue v = text("");  // a literal: no null pointer for the copy of its no bytes
  v.text_ = CompactText::counted(s);
  return v;
}

// A value of kind `kind` whose member `member` holds `x`.
template <auto member, class T>
CellValue CellValue::holding(ValueKind kind, const T& x) {
  CellValue v;
  std::construct_at(&(v.*member), x);
  v.set_kind(kind);
  return v;
}

CellValue CellValue::number(double x) { return holding<&CellValue::number_>(ValueKind::Number, x); }
CellValue CellValue::integer(int32_t x) { return holding<&CellValue::integer_>(ValueKind::Integer, x); }
CellValue CellValue::boolean(bool x) { return holding<&CellValue::boolean_>(ValueKind::Bool, x); }
CellValue CellValue::date_time(const DateTime& x) {
  return holding<&CellValue::date_time_>(ValueKind::DateTime, x);
}

CellValue::CellValue(const CellValue& o) : CellValue() { copy_from(o); }

CellValue& CellValue::operator=(const CellValue& o) {
  if (this != &o) {
    CellValue copy(o);  // may throw; *this stays untouched if it does
    *this = std::move(copy);
  }
  return *this;
}

// Expects *this to be Empty.
void CellValue::copy_from(const CellValue& o) {
  if (o.text_form_kept()) {
    new (&text_) CompactText(o.text_);
    set_tag(o.tag());
    return;
  }
  switch (o.kind()) {
    case ValueKind::Empty: break;
    case ValueKind::Text: new (&text_) CompactText(o.text_); break;
    case ValueKind::Number: number_ = o.as_number(); break;
    case ValueKind::Integer: integer_ = o.as_integer(); break;
    case ValueKind::Bool: boolean_ = o.boolean_; break;
    case ValueKind::DateTime: new (&date_time_) DateTime(o.as_date_time()); break;
  }
  set_kind(o.kind());  // a cached form stays with the original
}

void CellValue::keep_text_form() {
  if (has_stored_text_form()) return;
  const ValueKind k = kind();
  CompactText text(TextForm(*this).view());  // may throw; *this stays as it was
  new (&text_) CompactText(std::move(text));  // the old payload is trivial
  set_tag(static_cast<unsigned char>(k) | kKeptBit);
}

namespace {

// The value of `kind` that the text form `text` stands for, if it reads as one (a
// date-time on the calendar).
std::optional<CellValue> value_of_text_form(ValueKind kind, std::string_view text) {
  const char* end = text.data() + text.size();
  switch (kind) {
    case ValueKind::Number: {
      double v = 0;
      if (std::from_chars(text.data(), end, v).ptr == end) return CellValue::number(v);
      break;
    }
    case ValueKind::Integer: {
      int32_t v = 0;
      if (std::from_chars(text.data(), end, v).ptr == end) return CellValue::integer(v);
      break;
    }
    case ValueKind::Bool: return CellValue::boolean(text == "true");
    case ValueKind::DateTime: {
      if (DateTime v; read_date_time(text, v) && validate_date_time(v) == DateTimeError::None) {
        return CellValue::date_time(v);
      }
      break;
    }
    default: break;
  }
  return std::nullopt;
}

}  // namespace

CellValue CellValue::read_back() const {
  if (!text_form_kept()) return *this;
  if (std::optional<CellValue> v = value_of_text_form(kind(), text_.view())) return *v;
  throw std::logic_error("a kept text form that its kind never writes");
}

bool CellValue::is_text_form_of(ValueKind kind, std::string_view text) {
  switch (kind) {
    case ValueKind::Empty: return text.empty();
    case ValueKind::Text: return true;
    case ValueKind::Bool: return text == "true" || text == "false";
    case ValueKind::Number: return is_number_text_form(text);  // most cells: no float read
    case ValueKind::Integer: {
      int32_t v = 0;
      char out[12];
      return std::from_chars(text.data(), text.data() + text.size(), v).ptr == text.data() + text.size() &&
             std::string_view(out, static_cast<std::size_t>(std::to_chars(out, out + sizeof out, v).ptr - out)) == text;
    }
    case ValueKind::DateTime: {
      DateTime v;
      char out[40];
      return read_date_time(text, v) && validate_date_time(v) == DateTimeError::None &&
             std::string_view(out, format_date_time(v, ' ', out)) == text;
    }
  }
  return false;
}

CellValue CellValue::with_text_form(ValueKind kind, std::string_view form, RecordArena* arena) {
  if (kind == ValueKind::Empty) return CellValue();
  CellValue v = text(form, arena);
  if (kind != ValueKind::Text) v.set_tag(static_cast<unsigned char>(kind) | kKeptBit);
  return v;
}

// For a plain Number, Integer or DateTime.
void CellValue::make_cached_form() noexcept {
  const ValueKind k = kind();
  const TextForm form(*this);
  const std::string_view text = form.view();
  if (k == ValueKind::Integer) {  // at most 11 bytes: inline, nothing allocated
    new (&text_) CompactText(text);
    set_tag(kInteger | kCachedBit);
    return;
  }
  void* memory = ::operator new(sizeof(Cached) + text.size(), std::nothrow);
  if (!memory) return;
  auto* block = new (memory) Cached;
  if (k == ValueKind::Number) block->payload.number_ = number_;
  else new (&block->payload.date_time_) DateTime(date_time_);
  std::memcpy(block->text(), text.data(), text.size());
  // The old payload is trivial: the borrowed text takes its place.
  new (&text_) CompactText(CompactText::borrowing(block->text(), static_cast<uint32_t>(text.size())));
  set_tag(static_cast<unsigned char>(k) | kCachedBit);
}

int32_t CellValue::cached_integer() const {
  const std::string_view text = text_.view();
  int32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);  // its own text form: exact
  return value;
}

// ---- Text inference ----

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when the full upper case of s is "TRUE" or "FALSE"; sets `value`.
bool parse_bool(std::string_view s, bool& value) {
  // Every code point (or stray byte) upper-cases to at least one byte, so more
  // than five of them can never give "FALSE"; and an ASCII first letter must be a
  // T or an F.
  if (s.size() > 5 * 4) return false;
  const char first = ascii_lower(s[0]);
  if (static_cast<unsigned char>(first) < 0x80 && first != 't' && first != 'f') return false;
  bool ascii = true;
  int code_points = 0;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    ascii &= b < 0x80;
    code_points += (b & 0xC0) != 0x80;
  }
  if (code_points > 5) return false;
  if (ascii) {
    value = equals_ignoring_ascii_case(s, "true");
    return value || equals_ignoring_ascii_case(s, "false");
  }
  // Non-ASCII letters can still upper-case to ASCII: "falſe" is "FALSE".
  const std::string upper = to_upper_full(s);
  value = upper == "TRUE";
  return value || upper == "FALSE";
}

bool parse_int32(std::string_view s, int32_t& value) {
  std::size_t i = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') i = 1;
  if (i == s.size()) return false;
  constexpr uint64_t kLimit = uint64_t{1} << 31;  // magnitude of the minimum
  uint64_t n = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
    n = n * 10 + static_cast<uint64_t>(s[i] - '0');
    if (n > kLimit) return false;
  }
  if (!negative && n == kLimit) return false;
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(n)) : static_cast<int32_t>(n);
  return true;
}

// Decimal float literal: [sign] digits [. digits] [(e|E) [sign] digits], at least one
// digit around the point; or [sign] inf / infinity / nan in any case.
bool parse_float(std::string_view s, double& value) {
  std::size_t i = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') i = 1;
  const std::string_view body = s.substr(i);
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    value = std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    return true;
  }

  // Decimal position of the leading significant digit, to tell overflow from
  // underflow when the conversion reports the value out of range.
  int64_t magnitude = 0;
  bool significant = false;
  std::size_t int_digits = 0, frac_digits = 0;
  // The digits as one integer, while there are at most 16 of them.
  uint64_t digits = 0;
  const auto take = [&](char c) { digits = digits * 10 + static_cast<uint64_t>(c - '0'); };
  for (; i < s.size() && is_digit(s[i]); ++i, ++int_digits) {
    take(s[i]);
    if (significant) ++magnitude;
    else if (s[i] != '0') significant = true;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && is_digit(s[i]); ++i, ++frac_digits) {
      take(s[i]);
      if (!significant) {
        --magnitude;
        if (s[i] != '0') significant = true;
      }
    }
  }
  if (int_digits + frac_digits == 0) return false;
  const bool few_digits = int_digits + frac_digits <= 16;
  int64_t exponent = 0;
  const bool has_exponent = i < s.size() && (s[i] == 'e' || s[i] == 'E');
  if (has_exponent) {
    ++i;
    const bool exponent_negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t first = i;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (i == first) return false;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != s.size()) return false;

  // No exponent, and digits that make an integer below 2^53: the integer and the
  // power of ten are both exact doubles, and one division rounds their quotient
  // correctly, as the full conversion would. The common case of numbers in sheets,
  // at a fraction of the cost.
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
  if (few_digits && !has_exponent && digits < (uint64_t{1} << 53)) {
    const double quotient = static_cast<double>(digits) / kPowers[frac_digits];
    value = negative ? -quotient : quotient;
    return true;
  }
  // from_chars refuses a leading '+'; the grammar is already checked.
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  double parsed = 0;
  const auto result = std::from_chars(begin, s.data() + s.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) {
    parsed = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) parsed = -parsed;
  } else if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
    return false;  // unreachable for a checked literal
  }
  value = parsed;
  return true;
}

// Exactly "YYYY-MM-DD HH:MM:SS" naming a valid date and time.
bool parse_date_time(std::string_view s, DateTime& dt) {
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
  if (s.size() != sizeof kShape - 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? !is_digit(s[i]) : s[i] != kShape[i]) return false;
  }
  const auto field = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  dt.year = static_cast<int16_t>(field(0, 4));
  dt.month = static_cast<uint8_t>(field(5, 2));
  dt.day = static_cast<uint8_t>(field(8, 2));
  dt.hour = static_cast<uint8_t>(field(11, 2));
  dt.minute = static_cast<uint8_t>(field(14, 2));
  dt.second = static_cast<uint8_t>(field(17, 2));
  dt.nanosecond = 0;
  return validate_date_time(dt) == DateTimeError::None;
}

}  // namespace

CellValue infer_value(std::string_view s, RecordArena* arena) {
  if (s.empty()) return CellValue();
  if (bool b; parse_bool(s, b)) return CellValue::boolean(b);
  if (int32_t i; parse_int32(s, i)) return CellValue::integer(i);
  if (double d; parse_float(s, d)) return CellValue::number(d);
  if (DateTime dt; parse_date_time(s, dt)) return CellValue::date_time(dt);
  return CellValue::text(s, arena);
}

// ---- Text form ----

// A value without a stored form: a plain Number, Integer, Bool or DateTime.
void TextForm::format(const CellValue& v) {
  static_assert(sizeof buffer_ >= kMaxFloatText);
  switch (v.kind()) {
    case ValueKind::Empty:
    case ValueKind::Text: break;  // stored forms, viewed by the constructor
    case ValueKind::Number: view_ = {buffer_, format_number_text(v.as_number(), buffer_)}; break;
    case ValueKind::Integer: {
      const char* end = std::to_chars(buffer_, buffer_ + sizeof buffer_, v.as_integer()).ptr;
      view_ = {buffer_, static_cast<std::size_t>(end - buffer_)};
      break;
    }
    case ValueKind::Bool: view_ = v.as_bool() ? "true" : "false"; break;
    case ValueKind::DateTime: view_ = {buffer_, format_date_time(v.as_date_time(), ' ', buffer_)}; break;
  }
}

}  // namespace pelorix
