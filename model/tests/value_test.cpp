/*
 * Tests the cell value model: CompactText storage and its counted sharing, CellValue copies, moves
 * and its cached or kept text forms, inference of a kind from text, date-time checks, formatting
 * and reading, and the text forms of typed values. Each test builds values through the public
 * factories and compares kinds, payloads and the strings TextForm renders with written
 * expectations. Number tests use std::from_chars as the correctly rounded reference. Several tests
 * also drop values across threads or after their arena is gone, so they lean on sanitizers to
 * catch a lost or doubly freed block.
 */
#include "pelorix/value.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <limits>
#include <string>
#include <utility>
#include <memory>
#include <thread>
#include <vector>

namespace pelorix {
namespace {

// Renders the text form into an owned std::string, so a test can keep and compare it after the
// value is changed, moved or destroyed.
std::string text_form(const CellValue& v) { return TextForm(v).str(); }

// Narrows each field with a plain cast and checks nothing, so out-of-range fields such as hour 24
// or month 13 can be built for the validation tests. The year is int16_t, so 12345 and -44 still
// fit.
DateTime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t ns = 0) {
  return DateTime{static_cast<int16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d),
                  static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s), ns};
}

// Takes the value by copy and returns that parameter, which is moved out. A move keeps a cached
// form (see CachedTextFormKeepsThePayloadAndStaysWithTheValue), so the result still holds the
// form.
CellValue cached(CellValue v) {
  v.cache_text_form();
  return v;
}

// ---- CompactText and CellValue ownership ----

TEST(CompactText, KeepsBytesAcrossTheInlineLimit) {
  // Covers empty, both sides of the 14-byte inline limit, and a text longer than 65535 bytes.
  for (std::size_t len : {0, 1, 13, 14, 15, 16, 100, 70000}) {
    std::string s(len, 'x');
    // Byte i is i*7 mod 256, so byte 0 is a NUL and, past 256 bytes, every value appears. A length
    // kept by strlen would cut the text short.
    for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>(i * 7 % 256);  // NULs too
    CompactText a(s);
    EXPECT_EQ(a.view(), s) << len;
    CompactText b(a);
    EXPECT_EQ(b.view(), s);
    // Texts longer than 14 bytes live on the heap, and a plain copy must own separate bytes. Only
    // counted texts share them.
    if (len > 14) {
      EXPECT_NE(b.view().data(), a.view().data()) << "heap text is shared";
    }
    CompactText c(std::move(a));
    EXPECT_EQ(c.view(), s);
    // A moved-from text reads as empty, and it must still accept the assignment below.
    EXPECT_EQ(a.view(), "");
    a = c;  // assigning into a moved-from text
    EXPECT_EQ(a.view(), s);
    b = CompactText("short");
    EXPECT_EQ(b.view(), "short");
    b = std::move(c);
    EXPECT_EQ(b.view(), s);
    // Self-assignment must leave the bytes intact rather than release them before copying.
    b = b;
    EXPECT_EQ(b.view(), s);
  }
}

TEST(CompactText, CountedCopiesShareTheirBytesUntilTheLastGoes) {
  // counted() of a text that fits inline stores it inline with no count.
  EXPECT_FALSE(CompactText::counted("short").is_counted());  // inline like any other
  const std::string s(1000, 'c');
  auto first = std::make_unique<CompactText>(CompactText::counted(s));
  ASSERT_TRUE(first->is_counted());
  CompactText copy(*first);
  CompactText assigned;
  assigned = copy;
  EXPECT_EQ(copy.view().data(), first->view().data());
  EXPECT_EQ(assigned.view().data(), first->view().data());
  // Destroying the first holder must only drop the count, since two holders remain.
  first.reset();  // the bytes stay for the other holders (ASan would see a use after free)
  EXPECT_EQ(copy.view(), s);
  assigned = CompactText("other");
  EXPECT_EQ(copy.view(), s);
  // Holders dropped on many threads at once: the block goes exactly once.
  std::vector<CellValue> values(64, CellValue::counted_text(s));
  // All 64 values share one counted block made from s. That block is separate from the one held by
  // copy.
  EXPECT_TRUE(values[63].shares_text());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&values, t] {
      // Thread t clears indices t, t+4, t+8 and so on, so each element is written by exactly one
      // thread. Only the shared count is touched from several threads at once.
      for (std::size_t i = t; i < values.size(); i += 4) values[i] = CellValue();
    });
  }
  for (std::thread& t : threads) t.join();
  // copy holds a different block, so it must be unaffected by the concurrent releases.
  EXPECT_EQ(copy.view(), s);
}

// Checks one value of each kind, plus inline and heap text and three cached forms, under copy,
// move and every pairwise assignment.
TEST(CellValue, CopiesMovesAndReassignsEveryKind) {
  const std::string long_text(40, 'L');
  std::vector<CellValue> values;
  values.push_back(CellValue());
  values.push_back(CellValue::text("inline"));
  values.push_back(CellValue::text(long_text));
  values.push_back(CellValue::number(-2.5));
  values.push_back(CellValue::integer(std::numeric_limits<int32_t>::min()));
  values.push_back(CellValue::boolean(true));
  values.push_back(CellValue::date_time(dt(2024, 1, 5, 10, 20, 30, 250'000'000)));
  values.push_back(cached(CellValue::number(1e300)));  // a form of 301 bytes
  values.push_back(cached(CellValue::integer(-7)));
  values.push_back(cached(CellValue::date_time(dt(2024, 1, 5, 10, 20, 30, 1))));

  std::vector<std::string> forms;
  // The reference forms are taken once from the originals, before any copying.
  for (const CellValue& v : values) forms.push_back(text_form(v));

  for (std::size_t i = 0; i < values.size(); ++i) {
    CellValue copy(values[i]);
    EXPECT_EQ(copy.kind(), values[i].kind());
    EXPECT_EQ(text_form(copy), forms[i]);

    CellValue moved(std::move(copy));
    EXPECT_EQ(text_form(moved), forms[i]);
    // A moved-from value becomes Empty, whatever kind it held.
    EXPECT_EQ(copy.kind(), ValueKind::Empty);

    // Overwrite every kind with every other kind, by copy and by move.
    for (std::size_t j = 0; j < values.size(); ++j) {
      // target starts as kind i, so each assignment replaces every kind with every kind j,
      // including j == i.
      CellValue target(values[i]);
      target = values[j];
      EXPECT_EQ(target.kind(), values[j].kind());
      EXPECT_EQ(text_form(target), forms[j]);
      CellValue source(values[i]);
      target = std::move(source);
      EXPECT_EQ(text_form(target), forms[i]);
    }
    CellValue self(values[i]);
    // Self copy and self move must both keep the payload and any cached form.
    self = self;
    self = std::move(self);
    EXPECT_EQ(text_form(self), forms[i]);
  }
  EXPECT_EQ(values[2].as_text(), long_text);
}

TEST(CellValue, CachedTextFormKeepsThePayloadAndStaysWithTheValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Edge payloads: the sign of zero, NaN, values whose shortest form is long, the int32 extremes,
  // a negative year, and the last nanosecond of year 9999.
  const std::vector<CellValue> plain = {
      CellValue::number(-0.0), CellValue::number(nan), CellValue::number(0.1), CellValue::number(1e-300),
      CellValue::integer(std::numeric_limits<int32_t>::min()), CellValue::integer(std::numeric_limits<int32_t>::max()),
      CellValue::date_time(dt(-44, 3, 15, 12)), CellValue::date_time(dt(9999, 12, 31, 23, 59, 59, 999'999'999)),
  };
  for (const CellValue& original : plain) {
    const std::string form = text_form(original);
    CellValue v(original);
    v.cache_text_form();
    ASSERT_TRUE(v.text_form_cached()) << form;
    ASSERT_TRUE(v.has_stored_text_form());
    EXPECT_EQ(v.kind(), original.kind());
    EXPECT_EQ(TextForm(v).view(), form);
    // Two TextForm calls return the same pointer only when both view the stored bytes rather than
    // formatting anew.
    EXPECT_EQ(TextForm(v).view().data(), TextForm(v).view().data()) << "formatted again";
    v.cache_text_form();  // once is enough
    EXPECT_EQ(TextForm(v).view(), form);
    // Compares sign bits as well, because -0.0 == 0.0. NaN is accepted by its sign alone, since
    // NaN never equals itself.
    auto same_payload = [&](const CellValue& x) {
      switch (original.kind()) {
        case ValueKind::Number:
          return std::signbit(x.as_number()) == std::signbit(original.as_number()) &&
                 (x.as_number() == original.as_number() || std::isnan(original.as_number()));
        case ValueKind::Integer: return x.as_integer() == original.as_integer();
        default: return x.as_date_time() == original.as_date_time();
      }
    };
    EXPECT_TRUE(same_payload(v)) << form;
    const CellValue copy(v);  // leaves the form behind
    EXPECT_FALSE(copy.text_form_cached());
    EXPECT_TRUE(same_payload(copy)) << form;
    EXPECT_EQ(text_form(copy), form);
    const CellValue moved(std::move(v));  // takes it along
    EXPECT_TRUE(moved.text_form_cached());
    EXPECT_TRUE(same_payload(moved)) << form;
  }
  // Nothing to keep for the other kinds, nor for a kept form.
  CellValue kept = CellValue::number(2.5);
  kept.keep_text_form();
  // v is a copy on each pass. For Empty, text, bool, and a value whose form is kept,
  // cache_text_form does nothing, and the form stays the same.
  for (CellValue v : {CellValue(), CellValue::text("a text longer than fourteen bytes"), CellValue::boolean(true), kept}) {
    const std::string form = text_form(v);
    v.cache_text_form();
    EXPECT_FALSE(v.text_form_cached());
    EXPECT_EQ(text_form(v), form);
  }
}

// ---- Text inference ----

TEST(InferValue, KindAndTextForm) {
  // One inference case: the input, the kind it must infer to, and the text form that kind renders.
  struct Case {
    const char* in;
    ValueKind kind;
    const char* form;
  };
  // Integers outside int32 fall back to Number. For example, "99999999999999999999" becomes the
  // double 1e20, which prints as "100000000000000000000". Text keeps its input byte for byte, with
  // spaces and case.
  const Case cases[] = {
      {"", ValueKind::Empty, ""},
      // Bool: full upper case equal to TRUE or FALSE
      {"TRUE", ValueKind::Bool, "true"},
      {"true", ValueKind::Bool, "true"},
      {"tRuE", ValueKind::Bool, "true"},
      {"False", ValueKind::Bool, "false"},
      {"fal\u017Fe", ValueKind::Bool, "false"},  // long s upper-cases to S
      {"true ", ValueKind::Text, "true "},
      {"truee", ValueKind::Text, "truee"},
      {"tru", ValueKind::Text, "tru"},
      {"yes", ValueKind::Text, "yes"},
      {"\uFF54\uFF52\uFF55\uFF45", ValueKind::Text, "\uFF54\uFF52\uFF55\uFF45"},  // fullwidth
      // Integer: optional sign, ASCII digits, 32-bit range
      {"42", ValueKind::Integer, "42"},
      {"+42", ValueKind::Integer, "42"},
      {"-0", ValueKind::Integer, "0"},
      {"007", ValueKind::Integer, "7"},
      {"0000000000000000000042", ValueKind::Integer, "42"},
      {"2147483647", ValueKind::Integer, "2147483647"},
      {"-2147483648", ValueKind::Integer, "-2147483648"},
      {"2147483648", ValueKind::Number, "2147483648"},
      {"-2147483649", ValueKind::Number, "-2147483649"},
      {"3000000000", ValueKind::Number, "3000000000"},
      {"99999999999999999999", ValueKind::Number, "100000000000000000000"},
      // Number: decimal literal, inf, infinity, nan
      {"1.5", ValueKind::Number, "1.5"},
      {".5", ValueKind::Number, "0.5"},
      {"5.", ValueKind::Number, "5"},
      {"+1.25", ValueKind::Number, "1.25"},
      {"-0.0", ValueKind::Number, "-0"},
      {"1e3", ValueKind::Number, "1000"},
      {"1.5E+3", ValueKind::Number, "1500"},
      {"15e-1", ValueKind::Number, "1.5"},
      {".5e1", ValueKind::Number, "5"},
      {"0.1", ValueKind::Number, "0.1"},
      {"NaN", ValueKind::Number, "NaN"},
      {"-nan", ValueKind::Number, "NaN"},
      {"+inf", ValueKind::Number, "inf"},
      {"-inf", ValueKind::Number, "-inf"},
      {"Infinity", ValueKind::Number, "inf"},
      {"-INFINITY", ValueKind::Number, "-inf"},
      {"1e400", ValueKind::Number, "inf"},
      {"-1e400", ValueKind::Number, "-inf"},
      {"1e-400", ValueKind::Number, "0"},
      {"-1e-400", ValueKind::Number, "-0"},
      {"1e99999999999999999999999", ValueKind::Number, "inf"},
      {"0e99999999999999999999999", ValueKind::Number, "0"},
      // not numbers
      {".", ValueKind::Text, "."},
      {"+", ValueKind::Text, "+"},
      {"-", ValueKind::Text, "-"},
      {"+-1", ValueKind::Text, "+-1"},
      {"1e", ValueKind::Text, "1e"},
      {"1e+", ValueKind::Text, "1e+"},
      {"e5", ValueKind::Text, "e5"},
      {".e5", ValueKind::Text, ".e5"},
      {"1..2", ValueKind::Text, "1..2"},
      {"1,5", ValueKind::Text, "1,5"},
      {" 42", ValueKind::Text, " 42"},
      {"42 ", ValueKind::Text, "42 "},
      {"1_000", ValueKind::Text, "1_000"},
      {"0x1A", ValueKind::Text, "0x1A"},
      {"0x1p3", ValueKind::Text, "0x1p3"},
      {"nan(1)", ValueKind::Text, "nan(1)"},
      {"infin", ValueKind::Text, "infin"},
      {"in", ValueKind::Text, "in"},
      {"\u0664\u0662", ValueKind::Text, "\u0664\u0662"},  // Arabic-Indic digits
      {"4\uFF12", ValueKind::Text, "4\uFF12"},            // fullwidth digit
      // DateTime: exactly YYYY-MM-DD HH:MM:SS, valid
      {"2024-01-05 10:20:30", ValueKind::DateTime, "2024-01-05 10:20:30"},
      {"2024-02-29 23:59:59", ValueKind::DateTime, "2024-02-29 23:59:59"},
      {"2000-02-29 00:00:00", ValueKind::DateTime, "2000-02-29 00:00:00"},
      {"0001-01-01 00:00:00", ValueKind::DateTime, "0001-01-01 00:00:00"},
      {"2023-02-29 00:00:00", ValueKind::Text, "2023-02-29 00:00:00"},
      {"1900-02-29 00:00:00", ValueKind::Text, "1900-02-29 00:00:00"},
      {"2023-02-30 00:00:00", ValueKind::Text, "2023-02-30 00:00:00"},
      {"2024-04-31 00:00:00", ValueKind::Text, "2024-04-31 00:00:00"},
      {"2024-13-01 00:00:00", ValueKind::Text, "2024-13-01 00:00:00"},
      {"2024-00-10 00:00:00", ValueKind::Text, "2024-00-10 00:00:00"},
      {"2024-01-00 00:00:00", ValueKind::Text, "2024-01-00 00:00:00"},
      {"2024-01-05 24:00:00", ValueKind::Text, "2024-01-05 24:00:00"},
      {"2024-01-05 10:60:00", ValueKind::Text, "2024-01-05 10:60:00"},
      {"2024-01-05 23:59:60", ValueKind::Text, "2024-01-05 23:59:60"},
      {"2024-01-05", ValueKind::Text, "2024-01-05"},
      {"2024-01-05T10:20:30", ValueKind::Text, "2024-01-05T10:20:30"},
      {"2024-01-05 10:20:30.5", ValueKind::Text, "2024-01-05 10:20:30.5"},
      {"2024-1-05 10:20:30", ValueKind::Text, "2024-1-05 10:20:30"},
      {"2024-01-05  10:20:30", ValueKind::Text, "2024-01-05  10:20:30"},
      {" 2024-01-05 10:20:30", ValueKind::Text, " 2024-01-05 10:20:30"},
      // Text keeps case and white space
      {"Total", ValueKind::Text, "Total"},
      {"  Grüße \t", ValueKind::Text, "  Grüße \t"},
      {"a long text that lives on the heap", ValueKind::Text, "a long text that lives on the heap"},
  };
  for (const Case& c : cases) {
    // Called without an arena, so long texts go to the heap.
    const CellValue v = infer_value(c.in);
    EXPECT_EQ(v.kind(), c.kind) << '"' << c.in << '"';
    EXPECT_EQ(text_form(v), c.form) << '"' << c.in << '"';
  }
}

TEST(InferValue, Payloads) {
  EXPECT_TRUE(infer_value("TRUE").as_bool());
  EXPECT_FALSE(infer_value("fAlSe").as_bool());
  // Leading zeros and a sign still give a plain int32 payload: "-007" becomes -7.
  EXPECT_EQ(infer_value("-007").as_integer(), -7);
  EXPECT_EQ(infer_value("1.5e-3").as_number(), 0.0015);
  EXPECT_EQ(infer_value("2e-324").as_number(), 0.0);  // below half the smallest subnormal
  // 3e-324 lies above half of denorm_min (about 4.94e-324), so it rounds up to denorm_min instead
  // of to zero.
  EXPECT_EQ(infer_value("3e-324").as_number(), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(infer_value("1.7976931348623157e308").as_number(), std::numeric_limits<double>::max());
  EXPECT_TRUE(std::signbit(infer_value("-0.0").as_number()));
  // An underflow keeps its sign: -1e-999 becomes -0.0, not +0.0.
  EXPECT_TRUE(std::signbit(infer_value("-1e-999").as_number()));
  EXPECT_TRUE(std::isnan(infer_value("nAn").as_number()));
  // Long mantissas with exponents that bring them back into range.
  EXPECT_EQ(infer_value("0." + std::string(400, '0') + "1e401").as_number(), 1.0);
  EXPECT_EQ(infer_value("1" + std::string(400, '0') + "e-400").as_number(), 1.0);
  EXPECT_EQ(infer_value("2024-01-05 10:20:30").as_date_time(), dt(2024, 1, 5, 10, 20, 30));
  EXPECT_EQ(infer_value("Hello").as_text(), "Hello");
}

// Short decimals take a fast conversion: it must give the correctly rounded double
// that the full one gives, bit for bit, at every length and point position.
TEST(InferValue, DecimalsMatchTheFullConversion) {
  // A fixed seed makes the 200000 strings the same on every run, so a failing string recurs.
  std::mt19937_64 random(7);
  for (int n = 0; n < 200'000; ++n) {
    // 1 to 19 digits, which reaches past the 16 digits that 2^53 spans.
    const int length = 1 + static_cast<int>(random() % 19);
    std::string s = random() % 4 == 0 ? "-" : "";
    for (int i = 0; i < length; ++i) s += static_cast<char>('0' + random() % 10);
    // Puts the point anywhere from after the last digit to right after the sign. With length 3
    // this gives "123." through ".123", or "-.123" when negated.
    s.insert(s.size() - random() % (length + 1), ".");
    double want = 0;
    // std::from_chars gives the correctly rounded double. It accepts a leading '-', and only '-'
    // is generated.
    std::from_chars(s.data(), s.data() + s.size(), want);
    const CellValue v = infer_value(s);
    ASSERT_EQ(v.kind(), ValueKind::Number) << s;
    // The sign is checked on its own because "-0.000" must give -0.0, which compares equal to 0.0.
    ASSERT_EQ(std::signbit(v.as_number()), std::signbit(want)) << s;
    ASSERT_EQ(v.as_number(), want) << s;
  }
  // The edges of the exact range: 2^53 - 1 digits, 2^53 and 22 places after the point.
  for (const char* s : {"9007199254740991", "9007199254740993.", "0.9007199254740993", "1.0000000000000000000001",
                        "0.0000000000000000000001", "0.00000000000000000000001", "8.589973e9"}) {
    // Each edge string is checked against the same from_chars reference.
    double want = 0;
    std::from_chars(s, s + std::char_traits<char>::length(s), want);
    EXPECT_EQ(infer_value(s).as_number(), want) << s;
  }
}

// Long texts of an importer live in its arena, and outlive it.
TEST(RecordArena, TextsOutliveTheArena) {
  // Each text is longer than 14 bytes, so it is placed in the arena and not inline.
  const auto text = [](int i) { return "a text too long to sit inline, number " + std::to_string(i); };
  std::vector<CellValue> values;
  CellValue inferred, large;
  {
    // The arena is destroyed at the end of this block, while values, inferred and large outlive
    // it.
    RecordArena arena;
    for (int i = 0; i < 5'000; ++i) values.push_back(CellValue::text(text(i), &arena));
    inferred = infer_value("inferred, and long enough for the arena", &arena);
    large = CellValue::text(std::string(RecordArena::kMaxPiece + 1, 'x'), &arena);  // from the heap
  }
  std::vector<CellValue> kept;
  // Keeps the even indices and drops the rest, so chunks lose some pieces but not others.
  for (std::size_t i = 0; i < values.size(); i += 2) kept.push_back(std::move(values[i]));
  values.clear();  // every other piece goes: their chunks still hold the rest
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].as_text(), text(static_cast<int>(2 * i)));
  // The copy must keep the arena bytes alive by itself once every other holder is gone.
  const CellValue copy = kept[1];
  kept.clear();
  EXPECT_EQ(copy.as_text(), text(2));
  EXPECT_EQ(inferred.as_text(), "inferred, and long enough for the arena");
  EXPECT_EQ(large.as_text(), std::string(RecordArena::kMaxPiece + 1, 'x'));
}

// ---- Date-times ----

TEST(ValidateDateTime, CalendarAndClock) {
  // 2100 is not a leap year (divisible by 100 but not by 400), while 2000 is. Nanoseconds must be
  // below 1e9.
  const std::pair<DateTime, DateTimeError> cases[] = {
      {dt(2024, 1, 5, 10, 20, 30), DateTimeError::None},
      {dt(2024, 2, 29), DateTimeError::None},
      {dt(2023, 2, 29), DateTimeError::Date},
      {dt(2100, 2, 29), DateTimeError::Date},
      {dt(2000, 2, 29), DateTimeError::None},
      {dt(2024, 12, 31, 23, 59, 59, 999'999'999), DateTimeError::None},
      {dt(2024, 6, 31), DateTimeError::Date},
      {dt(2024, 0, 1), DateTimeError::Date},
      {dt(2024, 13, 1), DateTimeError::Date},
      {dt(2024, 1, 0), DateTimeError::Date},
      {dt(2024, 1, 1, 24), DateTimeError::Time},
      {dt(2024, 1, 1, 0, 60), DateTimeError::Time},
      {dt(2024, 1, 1, 0, 0, 60), DateTimeError::Time},
      {dt(2024, 1, 1, 0, 0, 0, 1'000'000'000), DateTimeError::Time},
      {dt(2024, 2, 30, 25), DateTimeError::Date},  // the date is checked first
  };
  for (auto [value, want] : cases) {
    // The unary plus widens the uint8_t fields to int, so they print as numbers and not as
    // characters.
    EXPECT_EQ(validate_date_time(value), want)
        << value.year << '-' << +value.month << '-' << +value.day << ' ' << +value.hour;
  }
}

TEST(FormatDateTime, FractionDigitsAndSeparator) {
  // Nanoseconds are padded to nine digits, and trailing zero groups of three are dropped. So
  // 250'000'000 gives ".250", 500'000 gives ".000500", and zero gives no fraction at all. Years
  // are padded to four digits.
  const std::pair<DateTime, const char*> cases[] = {
      {dt(2024, 1, 5, 10, 20, 30), "2024-01-05 10:20:30"},
      {dt(2024, 1, 5, 10, 20, 30, 250'000'000), "2024-01-05 10:20:30.250"},
      {dt(2024, 1, 5, 10, 20, 30, 1'000'000), "2024-01-05 10:20:30.001"},
      {dt(2024, 1, 5, 10, 20, 30, 123'456'000), "2024-01-05 10:20:30.123456"},
      {dt(2024, 1, 5, 10, 20, 30, 500'000), "2024-01-05 10:20:30.000500"},
      {dt(2024, 1, 5, 10, 20, 30, 1), "2024-01-05 10:20:30.000000001"},
      {dt(2024, 1, 5, 10, 20, 30, 999'999'999), "2024-01-05 10:20:30.999999999"},
      {dt(5, 3, 5, 7, 8, 9), "0005-03-05 07:08:09"},
      {dt(9999, 12, 31, 23, 59, 59), "9999-12-31 23:59:59"},
  };
  for (auto [value, want] : cases) {
    EXPECT_EQ(text_form(CellValue::date_time(value)), want);
  }
  // format_date_time writes into the buffer with the given separator and returns the length, which
  // the string constructor uses.
  char buf[40];
  EXPECT_EQ(std::string(buf, format_date_time(dt(2024, 1, 5, 10, 20, 30, 500'000), 'T', buf)),
            "2024-01-05T10:20:30.000500");
  // Unchecked fields still fit the documented bound.
  const DateTime worst{-32768, 255, 255, 255, 255, 255, 4'294'967'295u};
  // Every field at its type's extreme gives 37 characters: 6 for the year, 4 each for month, day,
  // hour, minute and second, and 11 for the fraction.
  EXPECT_LE(format_date_time(worst, ' ', buf), 40u);
  EXPECT_EQ(std::string(buf, format_date_time(worst, ' ', buf)), "-32768-255-255 255:255:255.4294967295");
  // A ten-digit nanosecond count is not padded, but trailing zero groups are still dropped, so
  // 2'000'000'000 gives "2000". The year 12345 is written in full.
  EXPECT_EQ(std::string(buf, format_date_time(dt(12345, 1, 2, 3, 4, 5, 2'000'000'000u), ' ', buf)),
            "12345-01-02 03:04:05.2000");
}

// ---- Text form of typed values ----

TEST(TextForm, TypedValues) {
  // Whole doubles print without ".0". Large and tiny numbers print in plain decimal, without an
  // exponent: 1e21 is a 1 followed by 21 zeros.
  const std::pair<CellValue, const char*> cases[] = {
      {CellValue(), ""},
      {CellValue::number(3.0), "3"},
      {CellValue::number(0.1), "0.1"},
      {CellValue::number(1e21), "1000000000000000000000"},
      {CellValue::number(1e-7), "0.0000001"},
      {CellValue::number(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {CellValue::integer(-7), "-7"},
      {CellValue::integer(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {CellValue::boolean(true), "true"},
      {CellValue::boolean(false), "false"},
      {CellValue::text(" Mixed Case "), " Mixed Case "},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(text_form(value), want);
  }
}

// What grep's quick refusal of a cell rests on: no byte of a typed value's text form
// lies outside kNonTextFormBytes.
TEST(TextForm, TypedFormsHoldOnlyTheirBytes) {
  // Extremes, plus 2000 random 64-bit patterns viewed as doubles. These reach NaNs, infinities and
  // subnormals.
  std::vector<CellValue> values = {
      CellValue::number(std::numeric_limits<double>::quiet_NaN()), CellValue::number(-std::numeric_limits<double>::infinity()),
      CellValue::number(-0.0), CellValue::number(1e300), CellValue::number(-1e-300), CellValue::number(5e-324),
      CellValue::integer(std::numeric_limits<int32_t>::min()), CellValue::boolean(true), CellValue::boolean(false),
      CellValue::date_time({-32768, 12, 31, 23, 59, 59, 999'999'999}), CellValue::date_time({2024, 2, 29, 0, 0, 0, 250'000'000})};
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) values.push_back(CellValue::number(std::bit_cast<double>(random())));
  for (const CellValue& value : values) {
    const std::string form = text_form(value);
    // find_first_not_of returns npos only when every byte of the form lies in kNonTextFormBytes.
    EXPECT_EQ(form.find_first_not_of(kNonTextFormBytes), std::string::npos) << form;
  }
}

TEST(CellValue, ReadBackGivesTheValueAKeptTextFormStandsFor) {
  const CellValue cases[] = {
      CellValue::number(0.1), CellValue::number(-0.0), CellValue::number(1e21), CellValue::number(5e-324),
      CellValue::number(std::numeric_limits<double>::max()), CellValue::number(1.0 / 3),
      CellValue::number(-std::numeric_limits<double>::infinity()),
      CellValue::integer(std::numeric_limits<int32_t>::min()), CellValue::boolean(true), CellValue::boolean(false),
      CellValue::date_time(dt(2024, 1, 5, 10, 20, 30)), CellValue::date_time(dt(1, 1, 1, 0, 0, 0, 1)),
      CellValue::date_time(dt(2024, 2, 29, 23, 59, 59, 123'456'000)),
      CellValue::date_time(dt(12345, 1, 2, 3, 4, 5, 250'000'000)), CellValue::date_time(dt(-44, 3, 15)),
  };
  for (const CellValue& original : cases) {
    // read_back parses the kept form. A bit-exact comparison shows the form held enough digits,
    // for example for 1.0 / 3 and 5e-324.
    CellValue kept = original;
    kept.keep_text_form();
    const CellValue back = kept.read_back();
    ASSERT_EQ(back.kind(), original.kind()) << text_form(original);
    // The value read back holds only its payload, with no kept form.
    EXPECT_FALSE(back.text_form_kept());
    switch (original.kind()) {
      case ValueKind::Number:
        EXPECT_EQ(std::bit_cast<uint64_t>(back.as_number()), std::bit_cast<uint64_t>(original.as_number()));
        break;
      case ValueKind::Integer: EXPECT_EQ(back.as_integer(), original.as_integer()); break;
      case ValueKind::Bool: EXPECT_EQ(back.as_bool(), original.as_bool()); break;
      default: EXPECT_EQ(back.as_date_time(), original.as_date_time()) << text_form(original);
    }
  }
  // NaN is checked with isnan alone, not bit for bit.
  CellValue nan = CellValue::number(std::numeric_limits<double>::quiet_NaN());
  nan.keep_text_form();
  EXPECT_TRUE(std::isnan(nan.read_back().as_number()));
  EXPECT_EQ(CellValue::text("1").read_back().as_text(), "1");  // nothing kept: a copy
}

TEST(ReadDateTime, RefusesWhatFormatDateTimeNeverWrites) {
  // out is read only after a call that returns true.
  DateTime out;
  // Rejected: a missing field, an unpadded month, a stray character, a bare point, and fraction
  // lengths other than 3, 6 or 9.
  for (const char* s : {"", "2024-01-05", "2024-01-05 10:20", "2024-01-05 10:20:30.", "2024-01-05 10:20:30.25",
                        "2024-01-05 10:20:30.2500", "2024-1-05 10:20:30", "2024-01-05 10:20:3x"}) {
    EXPECT_FALSE(read_date_time(s, out)) << s;
  }
  // The 'T' separator is accepted, and the six-digit fraction reads back as 500'000 nanoseconds.
  ASSERT_TRUE(read_date_time("2024-01-05T10:20:30.000500", out));
  EXPECT_EQ(out, dt(2024, 1, 5, 10, 20, 30, 500'000));
}

TEST(TextForm, ViewsTheStoredTextWithoutCopying) {
  // Both an inline text and a heap text are viewed in place, so the view starts at the text's own
  // bytes.
  for (const char* s : {"short", "a text longer than fourteen bytes"}) {
    const CellValue v = CellValue::text(s);
    EXPECT_EQ(TextForm(v).view().data(), v.as_text().data());
  }
}

}  // namespace
}  // namespace pelorix
