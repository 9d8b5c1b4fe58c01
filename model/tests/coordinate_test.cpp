/*
 * Tests the conversion between column numbers and letters, the A1 text of a coordinate, and how
 * coordinates are ordered.
 */
#include "pelorix/coordinate.h"

#include <gtest/gtest.h>

namespace pelorix {
namespace {

TEST(ColumnLetters, KnownValues) {
  // Column 0 gives no letters. After Z the count restarts with two letters, so 27 is AA. The
  // largest uint16_t, 65535, needs four letters.
  const std::pair<uint16_t, const char*> cases[] = {
      {0, ""},      {1, "A"},      {26, "Z"},       {27, "AA"},      {52, "AZ"},
      {53, "BA"},   {702, "ZZ"},   {703, "AAA"},    {16384, "XFD"},  {18278, "ZZZ"},
      {65535, "CRXO"},
  };
  for (auto [n, text] : cases) {
    EXPECT_EQ(column_letters(n), text) << n;
  }
}

TEST(ColumnLetters, RoundTripUpToThreeLetters) {
  // An exhaustive round trip over every column that fits in at most three letters. Column 18278 is
  // ZZZ.
  for (unsigned n = 1; n <= 18278; ++n) {
    auto back = column_number(column_letters(static_cast<uint16_t>(n)));
    ASSERT_TRUE(back.has_value()) << n;
    ASSERT_EQ(*back, n);
  }
}

// Only one to three uppercase letters are accepted. Empty text, four letters, lowercase letters
// and trailing digits all give no value.
TEST(ColumnNumber, RejectsWhatIsNotOneToThreeLetters) {
  EXPECT_FALSE(column_number(""));
  EXPECT_FALSE(column_number("ABCD"));
  EXPECT_FALSE(column_number("a"));
  EXPECT_FALSE(column_number("A1"));
}

TEST(Coordinate, TextsAndOrder) {
  EXPECT_EQ(a1_text({7, 2}), "B7");
  EXPECT_EQ(a1_text({10, 27}), "AA10");
  // Row 0 is still written as digits, and column 0 contributes no letters.
  EXPECT_EQ(a1_text({0, 1}), "A0");
  EXPECT_EQ(a1_text({5, 0}), "5");
  EXPECT_EQ(debug_text({3, 2}), "Coordinate { row: 3, column: 2 }");
  // Coordinates order by row first, then column, and key() keeps the same order.
  EXPECT_LT((Coordinate{1, 30}), (Coordinate{2, 1}));
  EXPECT_LT((Coordinate{2, 1}), (Coordinate{2, 2}));
  EXPECT_LT((Coordinate{1, 30}).key(), (Coordinate{2, 1}).key());
}

}  // namespace
}  // namespace pelorix
