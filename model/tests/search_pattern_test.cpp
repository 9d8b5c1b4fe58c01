/*
 * Tests the text helpers that searches use. It checks which characters escape_pattern escapes,
 * that LiteralPattern matches plain substrings on both sides of its length switch, and how Regex
 * compiles, reports errors and handles match limits, long subjects and sharing across threads. It
 * also checks trimmed_equal's Unicode trimming and read_letter_coordinate's parsing of A1-style
 * names. Table cases run through parameterized suites.
 */
#include "pelorix/search/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace pelorix::search {
namespace {

TEST(EscapePattern, EscapesExactlyTheFifteenSpecials) {
  // A backslash goes before each of these fifteen characters, and a backslash itself becomes two.
  EXPECT_EQ(escape_pattern(R"(\.+*?()[]{}|^$#)"), R"(\\\.\+\*\?\(\)\[\]\{\}\|\^\$\#)");
  // Characters outside the fifteen, such as '-', '&', '~', space and tab, pass through unchanged.
  EXPECT_EQ(escape_pattern("a-b&c~ d\t"), "a-b&c~ d\t");
  EXPECT_EQ(escape_pattern("5.2 (a)"), R"(5\.2 \(a\))");
}

struct LiteralCase {
  const char* pattern;
  const char* text;
  bool found;
};

class LiteralPatternCases : public testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralPatternCases, MatchesAsAPlainSubstring) {
  const auto& c = GetParam();
  // The pattern is matched byte for byte and case-sensitively: "." and "|" are literal, and the
  // empty pattern is found in any text, even an empty one.
  EXPECT_EQ(LiteralPattern(c.pattern).found_in(c.text), c.found) << c.pattern << " in " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiteralPatternCases,
    testing::Values(LiteralCase{"a.c", "xa.cx", true}, LiteralCase{"a.c", "abc", false},
                    LiteralCase{"a|b", "a", false}, LiteralCase{"a|b", "xa|by", true},
                    LiteralCase{"(*)", "x(*)y", true}, LiteralCase{"(*)", "()", false},
                    LiteralCase{"TOTAL", "Total", false}, LiteralCase{"", "", true}, LiteralCase{"", "abc", true},
                    LiteralCase{"^a$", "^a$", true}, LiteralCase{"^a$", "a", false},
                    LiteralCase{"(?i)x", "X", false}, LiteralCase{"é", "café", true},
                    LiteralCase{"abcd", "abc", false}));

TEST(LiteralPattern, ShortAndLongTextsAgree) {
  // Texts up to 256 bytes take a byte scan, longer ones memmem: same answers.
  const LiteralPattern needle("\u00e9t\u00e9");
  // These lengths sit on both sides of the 256-byte switch.
  for (std::size_t len : {5, 250, 255, 256, 257, 4000}) {
    std::string text;
    while (text.size() < len) text += "\u00e9x";  // the first byte recurs everywhere
    EXPECT_FALSE(needle.found_in(text)) << len;
    EXPECT_TRUE(needle.found_in(text + "\u00e9t\u00e9")) << len;
    EXPECT_TRUE(needle.found_in("\u00e9t\u00e9" + text)) << len;
    // A partial needle at the very end must not count as found.
    EXPECT_FALSE(needle.found_in(text + "\u00e9t")) << len;
  }
}

TEST(LiteralPattern, BeyondTheEngineLimitFailsWithItsMessage) {
  try {
    LiteralPattern p(std::string(100000, '.'));
    FAIL() << "compiled";
  } catch (const PatternError& e) {
    // The whole message, prefix included, is checked exactly.
    EXPECT_EQ(std::string(e.what()), "Error compiling regex: regular expression is too large");
  }
}

TEST(Regex, CompilesAsWrittenAndReportsErrors) {
  EXPECT_TRUE(Regex("^Q[1-4] (?=20)").search("Q3 2024"));
  EXPECT_FALSE(Regex("^Q[1-4] (?=20)").search("Q5 2024"));
  EXPECT_TRUE(Regex(R"((ab)\1)").search("xabab"));
  EXPECT_TRUE(Regex(R"(^\w+$)").search("Überblick"));  // Unicode classes
  try {
    Regex r("(unclosed");
    FAIL() << "compiled";
  } catch (const PatternError& e) {
    // An rfind at position 0 returning 0 means the message starts with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Error compiling regex: ", 0), 0u) << e.what();
  }
}

TEST(Regex, AMatchThatFailsAtRunTimeIsNoMatch) {
  // Exponential backtracking runs into the engine's match limit.
  const Regex r("^(a|aa)+$");
  // 200 'a's followed by 'b' run into the match limit, and search reports false rather than
  // throwing.
  EXPECT_FALSE(r.search(std::string(200, 'a') + "b"));
  EXPECT_TRUE(r.search("aaaa"));
}

// Repeated groups on long subjects outgrow the JIT's stack long before any limit of
// the engine; such matches must still be found, and misses still reported.
TEST(Regex, LongSubjectsMatchAsOnShortOnes) {
  // Subjects of 2001 and 100001 bytes, the larger one far beyond what short inputs exercise.
  for (std::size_t pairs : {1'000u, 50'000u}) {
    std::string name;
    for (std::size_t i = 0; i < pairs; ++i) name += "ab";
    const std::string matching = name + "c";
    for (const char* pattern : {"^(a|b)*c$", "(.)+c", R"(^(\w)+$)"}) {
      EXPECT_TRUE(Regex(pattern).search(matching)) << pattern << " on " << matching.size();
      EXPECT_FALSE(Regex(pattern).search(name + "-")) << pattern << " on " << matching.size() + 1;
    }
  }
}

TEST(Regex, ARunawayPatternOnALongSubjectStillEnds) {
  EXPECT_FALSE(Regex("^(a|aa)+$").search(std::string(100'000, 'a') + "b"));
  // Nested and repeated alternations on 100000- and 30000-byte subjects must return false rather
  // than hang.
  EXPECT_FALSE(Regex("^(a|b)*(a|b)*(a|b)*c$").search(std::string(30'000, 'a')));
}

TEST(Regex, OnePatternServesManyThreads) {
  const Regex r("b+c");
  std::vector<std::thread> threads;
  std::vector<int> hits(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Odd i matches and even i does not, so each thread counts exactly 1000 of its 2000
      // searches.
      for (int i = 0; i < 2000; ++i) hits[t] += r.search(i % 2 ? "abbbc" : "abd");
    });
  for (auto& th : threads) th.join();
  for (int h : hits) EXPECT_EQ(h, 1000);
}

TEST(TrimmedEqual, StripsUnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(trimmed_equal("5\t", "5"));
  EXPECT_TRUE(trimmed_equal("\u3000Total\u00a0", "Total"));
  // Only white space is removed from the ends: a leading zero or an extra word still differs.
  EXPECT_FALSE(trimmed_equal("05", "5"));
  EXPECT_FALSE(trimmed_equal("Grand Total", "Total"));
  EXPECT_FALSE(trimmed_equal("\u200bx", "x"));  // zero width space is not White_Space
}

struct LetterCase {
  const char* text;
  uint32_t row;
  uint16_t column;
};

class LetterCoordinates : public testing::TestWithParam<LetterCase> {};

TEST_P(LetterCoordinates, ReadsRowAndColumn) {
  const auto& c = GetParam();
  // The letters ignore case and may follow or precede '$'; trailing text after the digits is
  // ignored, and "zzz" reads as 17576 + 676 + 26 = 18278.
  EXPECT_EQ(read_letter_coordinate(c.text), (Coordinate{c.row, c.column})) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, LetterCoordinates,
                         testing::Values(LetterCase{"b7", 7, 2}, LetterCase{"$C$12", 12, 3},
                                         LetterCase{"aa10 total", 10, 27}, LetterCase{"A0", 0, 1},
                                         LetterCase{"zzz0004294967295", 4294967295u, 18278},
                                         LetterCase{"c$3", 3, 3}, LetterCase{"\u00df1", 1, 19 * 26 + 19}));

class BadLetters : public testing::TestWithParam<const char*> {};

// Fails on four letters, leading space, missing letters or digits, digits first, a row past
// 4294967295, and a doubled '$'.
TEST_P(BadLetters, Fail) { EXPECT_THROW(read_letter_coordinate(GetParam()), LetterError) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Table, BadLetters,
                         testing::Values("ABCD1", " A1", "12", "A", "", "3C", "A4294967296", "$$A1"));

}  // namespace
}  // namespace pelorix::search
