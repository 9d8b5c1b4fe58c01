// The value a cell holds: one of six kinds, its text form, and text inference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "pelorix/base/record_arena.h"

namespace pelorix {

enum class ValueKind : uint8_t { Empty, Text, Number, Integer, Bool, DateTime };

// A date and time without zone. Fields are not validated here; validate_date_time does that.
struct DateTime {
  int16_t year = 0;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;  // fraction of the second, 0 .. 999'999'999

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

enum class DateTimeError { None, Date, Time };
// Checks the calendar date (month lengths, leap years) and the time of day.
DateTimeError validate_date_time(const DateTime& dt);

// UTF-8 text in 16 bytes: up to 14 bytes inline, longer texts on the heap or, for an
// importer, in its RecordArena, counted (one heap block that every copy holds: a text
// many cells of a file share) or borrowed from their owner. The last byte is never
// read or written: its owner may keep a tag there (CellValue does).
class CompactText {
 public:
  CompactText() { clear_to_inline(); }
  explicit CompactText(std::string_view s, RecordArena* arena = nullptr) { assign(s, arena); }
  // A text whose copies share its bytes (inline when short enough, like any other).
  static CompactText counted(std::string_view s);
  // A view of bytes owned elsewhere, which outlive it: never freed by it, and copied
  // as an owned text.
  static CompactText borrowing(const char* data, uint32_t size) {
    CompactText t;
    t.set_pointer(data, size, kBorrowed);
    return t;
  }
  CompactText(const CompactText& o) { copy_from(o); }
  CompactText(CompactText&& o) noexcept { std::memcpy(bytes_, o.bytes_, kStateBytes); o.clear_to_inline(); }
  CompactText& operator=(const CompactText& o) {
    if (this != &o) {
      release();
      copy_from(o);
    }
    return *this;
  }
  CompactText& operator=(CompactText&& o) noexcept {
    if (this != &o) { release(); std::memcpy(bytes_, o.bytes_, kStateBytes); o.clear_to_inline(); }
    return *this;
  }
  ~CompactText() {
    if (bytes_[kInline] > kInline) release();
  }

  // Inline: every text search reads it once per cell.
  std::string_view view() const {
    if (bytes_[kInline] > kInline) {  // kHeap, kArena or kBorrowed
      const char* data;
      uint32_t size;
      std::memcpy(&data, bytes_, sizeof data);
      std::memcpy(&size, bytes_ + 8, sizeof size);
      return {data, size};
    }
    return {reinterpret_cast<const char*>(bytes_), bytes_[kInline]};
  }
  // Whether the bytes are a counted block, held by other copies too.
  bool is_counted() const { return bytes_[kInline] == kCounted; }

 private:
  static constexpr std::size_t kInline = 14;
  static constexpr std::size_t kStateBytes = kInline + 1;  // byte 15 belongs to the owner
  static constexpr unsigned char kHeap = 0xFF;      // tag byte value for heap texts
  static constexpr unsigned char kArena = 0xFE;     // for texts in a RecordArena
  static constexpr unsigned char kCounted = 0xFD;   // for counted blocks
  static constexpr unsigned char kBorrowed = 0xFC;  // and for borrowed ones
  struct Counted;  // the header before a counted block's bytes
  void assign(std::string_view s, RecordArena* arena = nullptr);
  void copy_from(const CompactText& o);
  void release();
  void clear_to_inline() { bytes_[kInline] = 0; }
  void set_pointer(const char* data, uint32_t size, unsigned char tag) {
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + 8, &size, sizeof size);
    bytes_[kInline] = tag;
  }
  // inline: bytes 0..13 text, byte 14 length; otherwise bytes 0..7 pointer to the
  // bytes, 8..11 size, byte 14 kHeap, kArena, kCounted or kBorrowed.
  alignas(8) unsigned char bytes_[16];
};

// A cell value: a tagged variant of the six kinds.
class CellValue {
 public:
  CellValue() noexcept : number_(0) { set_kind(ValueKind::Empty); }
  // A long text goes to `arena` when one is given (see RecordArena).
  static CellValue text(std::string_view s, RecordArena* arena = nullptr);
  // A text whose copies share its bytes (CompactText::counted): for a text many cells
  // hold, copied into each of them.
  static CellValue counted_text(std::string_view s);
  static CellValue number(double v);
  static CellValue integer(int32_t v);
  static CellValue boolean(bool v);
  static CellValue date_time(const DateTime& v);

  ValueKind kind() const { return static_cast<ValueKind>(tag() & kKindBits); }
  // Accessors for the payload; valid only for the matching kind, and for Number,
  // Integer, Bool and DateTime only while their text form is not kept.
  std::string_view as_text() const { return text_.view(); }
  double as_number() const { return text_form_cached() ? cached_block()->payload.number_ : number_; }
  int32_t as_integer() const { return text_form_cached() ? cached_integer() : integer_; }
  bool as_bool() const { return boolean_; }
  const DateTime& as_date_time() const {
    return text_form_cached() ? cached_block()->payload.date_time_ : date_time_;
  }

  // Replaces the payload of a Number, Integer, Bool or DateTime by its text form, for
  // good: the kind stays, and the text form is then read without formatting. Meant
  // for values nothing reads as numbers any more (sealed snapshot cells). Empty and
  // Text already are their text form.
  void keep_text_form();
  // A value of `kind` already reduced to its text form `text`, as keep_text_form
  // leaves it (a snapshot loaded from its compact form). Empty takes no text; Text is
  // CellValue::text.
  static CellValue with_text_form(ValueKind kind, std::string_view text, RecordArena* arena = nullptr);
  bool text_form_kept() const { return (tag() & kKeptBit) != 0; }
  // The value a kept text form stands for, its payload readable again: the inverse
  // of keep_text_form (a Number's shortest digits read back as the same float). Any
  // other value is copied.
  CellValue read_back() const;
  // Whether `text` is the text form of a value of `kind`: what keep_text_form leaves,
  // read back and formatted again, gives the same bytes. A compact form's cells are
  // checked so before a value is made of them.
  static bool is_text_form_of(ValueKind kind, std::string_view text);

  // Keeps the text form of a Number, Integer or DateTime, read like any text, and the
  // payload stays readable. A Number's or DateTime's payload and form move into one
  // heap block, whose text the value holds as a borrowed CompactText; an Integer's
  // form is short enough to take its place inline, and reads back exactly. The form
  // is part of the value, so whatever replaces the value drops it, and a copy of the
  // value leaves it behind. Does nothing for other kinds, for a stored form, or when
  // memory runs out (the form is then formatted at each read).
  void cache_text_form() noexcept {
    const unsigned char t = tag();  // the plain kinds only: no kept or cached bit
    if (t == kNumber || t == kInteger || t == kDateTime) make_cached_form();
  }
  bool text_form_cached() const { return (tag() & kCachedBit) != 0; }

  // The text form when it needs no formatting: Empty, Text, a kept or a cached form.
  bool has_stored_text_form() const { return kind() == ValueKind::Empty || payload_is_text(); }
  std::string_view stored_text_form() const { return kind() == ValueKind::Empty ? std::string_view() : text_.view(); }
  // Whether the text is a counted block that other values may hold too.
  bool shares_text() const { return payload_is_text() && text_.is_counted(); }

  CellValue(const CellValue& o);
  CellValue& operator=(const CellValue& o);
  // Every payload is plain bytes owning at most one text, so a move copies the 16
  // bytes, tag included, and leaves the source Empty, owning nothing. Inline: every
  // cell an import makes moves its value twice.
  CellValue(CellValue&& o) noexcept { relocate_from(o); }
  CellValue& operator=(CellValue&& o) noexcept {
    if (this != &o) {
      destroy();
      relocate_from(o);
    }
    return *this;
  }
  ~CellValue() { destroy(); }

 private:
  void destroy() {
    if (text_form_cached() && kind() != ValueKind::Integer) ::operator delete(const_cast<Cached*>(cached_block()));
    else if (payload_is_text()) text_.~CompactText();
    set_kind(ValueKind::Empty);
  }
  void relocate_from(CellValue& o) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&o), sizeof *this);
    o.set_kind(ValueKind::Empty);
  }
  void copy_from(const CellValue& o);
  void make_cached_form() noexcept;
  // The kind lives in the last byte, which no payload uses: 14 bytes of inline text
  // plus its length, at most 12 bytes otherwise.
  // Its high bit marks a kept text form: the payload is then text whatever the kind.
  // The next bit marks a cached one: the payload is then text too, borrowed from a
  // Cached block that holds the kind's payload, or an Integer's inline form.
  static constexpr std::size_t kKindByte = 15;
  static constexpr unsigned char kKindBits = 0x3F, kCachedBit = 0x40, kKeptBit = 0x80;
  static constexpr auto kNumber = static_cast<unsigned char>(ValueKind::Number);
  static constexpr auto kInteger = static_cast<unsigned char>(ValueKind::Integer);
  static constexpr auto kDateTime = static_cast<unsigned char>(ValueKind::DateTime);
  unsigned char tag() const { return reinterpret_cast<const unsigned char*>(this)[kKindByte]; }
  void set_tag(unsigned char t) { reinterpret_cast<unsigned char*>(this)[kKindByte] = t; }
  void set_kind(ValueKind k) { set_tag(static_cast<unsigned char>(k)); }
  template <auto member, class T>
  static CellValue holding(ValueKind kind, const T& x);
  bool payload_is_text() const { return kind() == ValueKind::Text || (tag() & (kKeptBit | kCachedBit)) != 0; }
  // A cached Number's or DateTime's payload, followed by its text form.
  struct Cached {
    union Payload {
      Payload() : number_(0) {}
      double number_;
      DateTime date_time_;
    } payload;
    char* text() { return reinterpret_cast<char*>(this + 1); }
  };
  const Cached* cached_block() const { return reinterpret_cast<const Cached*>(text_.view().data()) - 1; }
  int32_t cached_integer() const;
  union {
    double number_;
    int32_t integer_;
    bool boolean_;
    DateTime date_time_;
    CompactText text_;
  };
};

// A sheet may hold millions of cells: each byte of a value counts.
static_assert(sizeof(CompactText) == 16);
static_assert(sizeof(DateTime) < 16);
static_assert(sizeof(CellValue) == 16);

// Text inference: the value made from a text (empty -> Empty, "true" -> Bool, "42" ->
// Integer, "1.5" -> Number, "2024-01-05 10:20:30" -> DateTime, anything else -> Text).
CellValue infer_value(std::string_view s, RecordArena* arena = nullptr);

// The text form of a value, as every `value` getter returns it and every text search
// compares it. For Text, and a kept or cached form, it views the stored bytes (valid
// while the value lives and is not changed); other kinds are formatted into the
// object's own buffer.
class TextForm {
 public:
  // Text, the common case of a search, and other stored forms inline; formatting
  // through format().
  explicit TextForm(const CellValue& v) {
    if (v.kind() == ValueKind::Text) view_ = v.as_text();
    else if (v.has_stored_text_form()) view_ = v.stored_text_form();
    else format(v);
  }
  TextForm(const TextForm&) = delete;
  TextForm& operator=(const TextForm&) = delete;
  std::string_view view() const { return view_; }
  std::string str() const { return std::string(view_); }

 private:
  void format(const CellValue& v);

  std::string_view view_;
  char buffer_[344];  // enough for the longest fixed-notation double
};

// Every byte that the text form of a Number, Integer, Bool or DateTime can hold
// (format_number_text with NaN and inf, "true", "false", format_date_time with a space):
// a text with any other byte can be found only in a Text.
inline constexpr std::string_view kNonTextFormBytes = "0123456789-.: NaNinftruefals";

// Writes "2024-01-05<sep>10:20:30" plus ".250" / ".123456" / 9 digits when the
// fraction is not zero; returns the number of bytes written (at most 40).
std::size_t format_date_time(const DateTime& dt, char separator, char* out);
// Reads what format_date_time wrote (any separator); false for any other text.
bool read_date_time(std::string_view text, DateTime& out);

}  // namespace pelorix
