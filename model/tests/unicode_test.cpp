#include "pelorix/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace pelorix {
namespace {

std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Expected values are what CPython 3.13's str.upper() returns.
TEST(ToUpperFull, MatchesPythonUpper) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"abc xyz 019 !~{}", "ABC XYZ 019 !~{}"},
      {"Already UPPER", "ALREADY UPPER"},
      {"ß", "SS"},                 // one to two
      {"ﬁ", "FI"},
      {"ﬄ", "FFL"},              // one to three
      {"ŉ", "\u02BCN"},            // to a modifier letter and an ASCII letter
      {"ſ", "S"},                  // non-ASCII to ASCII
      {"ı", "I"},
      {"i", "I"},                  // no Turkish rule
      {"µ", "\u039C"},             // micro sign to Greek capital mu
      {"ÿ", "\u0178"},
      {"āĀăĂ", "ĀĀĂĂ"},            // alternating block: lower maps, capital stays
      {"ǅǆǄ", "ǄǄǄ"},              // title case digraph
      {"ǰ", "J\u030C"},
      {"αβγ ως", "ΑΒΓ ΩΣ"},        // final sigma too
      {"ΐ", "\u0399\u0308\u0301"},
      {"ᾳ", "ΑΙ"},                 // iota subscript
      {"\u0345", "\u0399"},        // combining ypogegrammeni
      {"привет ё", "ПРИВЕТ Ё"},
      {"աբգ և", "ԱԲԳ ԵՒ"},
      {"\u10D0", "\u1C90"},        // Georgian Mkhedruli to Mtavruli
      {"ⓐ ａ", "Ⓐ Ａ"},
      {"\U00010428", "\U00010400"},  // Deseret, outside the BMP
      {"\U0001E922", "\U0001E900"},  // Adlam
      {"ẞ 中文 ٣ 😀", "ẞ 中文 ٣ 😀"},  // nothing to map
  };
  for (auto [in, want] : cases) {
    EXPECT_EQ(to_upper_full(in), want) << in;
  }
}

TEST(ToUpperFull, CopiesInvalidBytesUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF" "b", "A\xFF" "B"},
      {"\xC3", "\xC3"},                     // truncated at the end
      {"\xC3" "a", "\xC3" "A"},             // truncated before ASCII
      {"\xC0\xAF", "\xC0\xAF"},             // overlong
      {"\xED\xA0\x80z", "\xED\xA0\x80Z"},   // surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // beyond U+10FFFF
      {"\x80\xC3\xA4", "\x80\xC3\x84"},     // stray continuation, then ä
      {std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(to_upper_full(in), want);
  }
}

// Upper-casing an upper-cased code point changes nothing more (as in Python); a
// lookup that lands on a wrong table entry breaks this for some code point.
TEST(ToUpperFull, IsIdempotentOverAllCodePoints) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string once = to_upper_full(utf8(cp));
    ASSERT_EQ(to_upper_full(once), once) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(TrimWhiteSpace, StripsUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" a b ", "a b"},  // inner space stays
      {"\u0085x\u00A0", "x"},
      {"\u1680\u2000\u2005\u200A x \u2028\u2029\u202F\u205F\u3000", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},    // zero width space is not White_Space
      {"\u180Ex\uFEFF", "\u180Ex\uFEFF"},    // nor are these
      {"\u200Bx\u2060", "\u200Bx\u2060"},
      {"x\u2030", "x\u2030"},                // per mille: same lead bytes as U+2028
      {"\xC2", "\xC2"},                      // truncated U+00A0
      {"\xA0x", "\xA0x"},                    // its second byte alone
      {"\u3000", ""},
  };
  for (auto [in, want] : cases) {
    EXPECT_EQ(trim_white_space(in), want) << in;
  }
}

TEST(TrimWhiteSpace, ReturnsAViewIntoTheInput) {
  const std::string s = "\u3000 5\t";
  const std::string_view trimmed = trim_white_space(s);
  EXPECT_EQ(trimmed, "5");
  EXPECT_EQ(trimmed.data(), s.data() + 4);
}

}  // namespace
}  // namespace pelorix
