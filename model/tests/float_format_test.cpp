#include "pelorix/float_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pelorix {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string text(double v) {
  char buf[kMaxFloatText];
  return std::string(buf, format_number_text(v, buf));
}

std::string json(double v) {
  char buf[kMaxFloatText];
  return std::string(buf, format_number_json(v, buf));
}

double read_back(const std::string& s) {
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == s.data() + s.size()) << s;
  return v;
}

// Finite doubles spread over every exponent, subnormals included.
std::vector<double> random_finite_doubles(int count) {
  std::mt19937_64 rng(20240105);
  std::vector<double> out;
  while (static_cast<int>(out.size()) < count) {
    const double v = std::bit_cast<double>(rng());
    if (std::isfinite(v)) out.push_back(v);
  }
  return out;
}

TEST(FormatNumberText, ShortestDigitsWithoutExponent) {
  const std::pair<double, std::string> cases[] = {
      {1.0, "1"},
      {3.0, "3"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-7.25, "-7.25"},
      {123.456, "123.456"},
      {1e21, "1000000000000000000000"},
      {1e22, "10000000000000000000000"},
      // shortest digits padded with zeros, not the exact binary value
      {1.2345678901234568e20, "123456789012345680000"},
      {1e23, "100000000000000000000000"},
      {-1.5e300, "-15" + std::string(299, '0')},
      {1e-7, "0.0000001"},
      {0.0, "0"},
      {-0.0, "-0"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& [v, want] : cases) {
    EXPECT_EQ(text(v), want) << want;
  }
}

TEST(FormatNumberText, ExtremesFitTheBufferAndReadBack) {
  const double extremes[] = {DBL_MAX, -DBL_MAX, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN, -DBL_MIN,
                             -std::nextafter(DBL_MIN, 0.0), -2.2250738585072009e-308};
  std::size_t longest = 0;
  for (double v : extremes) {
    // A guard zone past the bound catches any write beyond it.
    char buf[kMaxFloatText + 16];
    std::memset(buf, '#', sizeof buf);
    const std::size_t n = format_number_text(v, buf);
    longest = std::max(longest, n);
    ASSERT_LE(n, kMaxFloatText);
    for (std::size_t i = kMaxFloatText; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#');
    EXPECT_EQ(read_back(std::string(buf, n)), v);
  }
  EXPECT_GE(longest, 320u);  // the subnormals really are the long case
}

// The significant digits of a layout: sign, point and surrounding zeros removed.
std::string significant_digits(const std::string& s) {
  std::string digits;
  for (char c : s.substr(0, s.find_first_of("eE"))) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

std::string shortest_scientific(double v) {
  char buf[32];
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  return std::string(buf, static_cast<std::size_t>(end - buf));
}

TEST(FormatNumberText, RandomValuesReadBackWithShortestDigitsWithoutExponent) {
  for (double v : random_finite_doubles(20000)) {
    if (v == 0) continue;
    const std::string s = text(v);
    ASSERT_LE(s.size(), kMaxFloatText);
    ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
    ASSERT_EQ(read_back(s), v) << s;
    ASSERT_EQ(significant_digits(s), significant_digits(shortest_scientific(v))) << s;
  }
}

// The text forms recognised are exactly those written: a text is one when it reads
// whole as a float whose form it is. Checked on the forms of random floats, short
// decimals and extremes, and on those texts altered as a made-up one would be.
TEST(IsNumberTextForm, KnowsExactlyTheTextsFormatNumberTextWrites) {
  const auto written = [](const std::string& s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && text(v) == s;
  };
  std::vector<double> values = random_finite_doubles(20000);
  for (int i = -2000; i <= 2000; ++i) values.insert(values.end(), {i / 8.0, i * 0.01, i * 1e10, i * 1e-9});
  values.insert(values.end(), {0.0, -0.0, kInf, -kInf, kNaN, DBL_MIN, DBL_MAX, DBL_TRUE_MIN, 0.1 + 0.2, 1e21});
  for (double v : values) {
    const std::string s = text(v);
    ASSERT_TRUE(is_number_text_form(s)) << s;
    for (const std::string& other : {s + "0", "0" + s, s + ".0", s + "1", s + "01", "+" + s, s.substr(1), s.substr(0, s.size() - 1)}) {
      ASSERT_EQ(is_number_text_form(other), written(other)) << other;
    }
  }
  for (const char* made_up : {"", "-", ".5", "5.", "1e5", "0x10", " 1", "nan", "Inf", "-NaN", "1,5", "00", "-00"}) {
    EXPECT_FALSE(is_number_text_form(made_up)) << made_up;
  }
}

// Prices, rates and other numbers with a few decimals take a path of their own: they
// must still get the digits of the general shortest-digits algorithm.
TEST(FormatNumber, ShortDecimalsGetTheShortestDigits) {
  std::vector<double> values;
  std::mt19937_64 rng(11);
  const double scale[] = {10, 100, 1000};
  for (int i = 0; i < 60000; ++i) {
    const uint64_t x = rng() % (uint64_t{1} << (4 + i % 47));
    values.push_back(static_cast<double>(x) / scale[i % 3]);
  }
  for (int i = 1; i <= 20000; ++i) {
    values.push_back(i * 1.37);
    values.push_back(i * 0.01);
    values.push_back(i * 2.5 + 0.125);
    values.push_back(0.1 * i + 0.2);
    values.push_back(0x1p40 - i * 0.001);
    values.push_back(0x1p40 + i * 0.125);
  }
  for (double v : values) {
    for (double signed_v : {v, -v}) {
      if (std::trunc(signed_v) == signed_v) continue;
      const std::string want = significant_digits(shortest_scientific(signed_v));
      const std::string t = text(signed_v), j = json(signed_v);
      ASSERT_EQ(significant_digits(t), want) << t;
      ASSERT_EQ(read_back(t), signed_v) << t;
      ASSERT_EQ(significant_digits(j), want) << j;
      ASSERT_EQ(read_back(j), signed_v) << j;
    }
  }
}

TEST(FormatNumberJson, Layouts) {
  const std::pair<double, const char*> cases[] = {
      // integral, at most 16 digits before the point
      {20.0, "20.0"},
      {1.0, "1.0"},
      {-3.0, "-3.0"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},  // 2^53: past the integer shortcut
      {9007199254740994.0, "9007199254740994.0"},
      {9999999999999998.0, "9999999999999998.0"},  // k = 16
      {1e16, "1e16"},                              // 17 digits before the point
      {10000000000000002.0, "1.0000000000000002e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      // point inside the digits, 0 < k <= 16
      {22.5, "22.5"},
      {-22.5, "-22.5"},
      {123.456, "123.456"},
      {2251799813685248.5, "2251799813685248.5"},  // k = 16
      {1.5, "1.5"},
      // 0. and zeros, -5 < k <= 0
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.001234, "0.001234"},
      {0.0001, "0.0001"},         // k = -3
      {0.00001234, "0.00001234"}, // k = -4
      {0.00001, "0.00001"},       // k = -4
      {0.000001, "1e-6"},         // k = -5
      {0.0000015, "1.5e-6"},
      // scientific
      {1e21, "1e21"},
      {1.5e17, "1.5e17"},
      {1e17, "1e17"},
      {1e-7, "1e-7"},
      {1.234e-10, "1.234e-10"},
      {-1.234e-10, "-1.234e-10"},
      {DBL_MAX, "1.7976931348623157e308"},
      {DBL_TRUE_MIN, "5e-324"},
      {-DBL_MIN, "-2.2250738585072014e-308"},
      // zeros
      {0.0, "0.0"},
      {-0.0, "-0.0"},
  };
  for (auto [v, want] : cases) {
    EXPECT_EQ(json(v), want) << want;
  }
}

// Every output is a JSON number that reads back as the same float, and integral
// values up to 16 digits keep their ".0".
TEST(FormatNumberJson, RandomValuesAreJsonNumbersThatReadBack) {
  std::vector<double> values = random_finite_doubles(20000);
  std::mt19937_64 rng(7);
  for (int i = 0; i < 5000; ++i) {
    values.push_back(static_cast<double>(static_cast<int64_t>(rng() >> (rng() % 64))));
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80)));
  }
  for (double v : values) {
    const std::string s = json(v);
    const std::size_t mantissa_end = s.find('e');
    const std::string mantissa = s.substr(0, mantissa_end);
    // -?(0|[1-9]\d*)(\.\d+)?(e-?[1-9]\d*)?
    std::size_t i = mantissa[0] == '-' ? 1 : 0;
    ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(mantissa[i]))) << s;
    ASSERT_FALSE(mantissa[i] == '0' && i + 1 < mantissa.size() && mantissa[i + 1] != '.') << s;
    const std::size_t point = mantissa.find('.');
    ASSERT_EQ(mantissa.find_first_not_of("-0123456789."), std::string::npos) << s;
    if (point != std::string::npos) {
      ASSERT_LT(point + 1, mantissa.size()) << s;
    }
    if (mantissa_end != std::string::npos) {
      const std::string exponent = s.substr(mantissa_end + 1);
      ASSERT_EQ(exponent.find_first_not_of("-0123456789"), std::string::npos) << s;
      ASSERT_NE(exponent.find_first_not_of("-0"), std::string::npos) << s;
    }
    ASSERT_EQ(read_back(s), v) << s;
    if (std::trunc(v) == v && std::fabs(v) < 1e16) {
      ASSERT_EQ(s.substr(s.size() - 2), ".0") << s;
      ASSERT_EQ(mantissa_end, std::string::npos) << s;
    }
  }
}

}  // namespace
}  // namespace pelorix
