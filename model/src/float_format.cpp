#include "pelorix/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pelorix {
namespace {

char* write_zeros(char* p, int count) {
  if (count > 0) {
    std::memset(p, '0', static_cast<std::size_t>(count));
    p += count;
  }
  return p;
}

char* write_bytes(char* p, const char* from, int count) {
  std::memcpy(p, from, static_cast<std::size_t>(count));
  return p + count;
}

// The shortest round-trip digits d1..dn of a finite, positive value and the place
// of its point: the value is d1.d2..dn x 10^(k-1).
struct Digits {
  char buffer[32];
  const char* digits;
  int n;
  int k;
};

// Most fractional numbers in sheets are short decimals, such as prices and rates:
// v is the float nearest to x / 10^j for an integer x and j <= 3. Their shortest
// digits are those of x at the smallest such j, found with a division or three
// instead of the general algorithm. Below 2^40, every decimal that reads back as v
// lies within 0.07 of v once both are scaled by 10^j <= 1000, and the scaled float
// v * 10^j is within 0.07 of the exact product: so the integer nearest to it is the
// only candidate, and it reads back as v exactly when x / 10^j == v (the division
// rounds like the reading of the text x e-j).
// The integer nearest to x (ties to even, as nearbyint in the default rounding
// mode), for 0 <= x < 2^52, with no call to the math library: the sum has no bits
// left for a fraction.
double nearest_integer(double x) { return (x + 0x1p52) - 0x1p52; }

bool short_decimal_digits(double v, Digits& d) {
  if (!(v < 0x1p40)) return false;
  static constexpr double kScale[] = {1, 10, 100, 1000};
  // A short decimal scaled by 1000 lies next to an integer: most others are
  // turned away here with no division.
  const double scaled = v * kScale[3];
  if (std::fabs(scaled - nearest_integer(scaled)) > 0.25) return false;
  for (int j = 1; j <= 3; ++j) {
    const double x = nearest_integer(v * kScale[j]);
    if (x > 0 && x / kScale[j] == v) {
      const char* end = std::to_chars(d.buffer, d.buffer + sizeof d.buffer, static_cast<uint64_t>(x)).ptr;
      d.digits = d.buffer;
      d.n = static_cast<int>(end - d.buffer);
      d.k = d.n - j;
      return true;
    }
  }
  return false;
}

void shortest_digits(double v, Digits& d) {
  if (short_decimal_digits(v, d)) return;
  // to_chars writes "d.ddde-XX" (the point only when n > 1); two or three exponent digits.
  char* sci = d.buffer;
  const char* end = std::to_chars(sci, sci + sizeof d.buffer, v, std::chars_format::scientific).ptr;
  const char* e = end[-4] == 'e' ? end - 4 : end - 5;
  int exponent = (e[2] - '0') * 10 + (e[3] - '0');
  if (e + 5 == end) exponent = exponent * 10 + (e[4] - '0');
  if (e[1] == '-') exponent = -exponent;
  d.k = exponent + 1;
  // Gather the digits in place: drop the point after the first one.
  sci[1] = sci[0];
  d.digits = sci + 1;
  d.n = e == sci + 1 ? 1 : static_cast<int>(e - sci) - 1;
}

// Below 2^53 an integral float is exactly its integer, and that integer is its
// shortest digit string: print it without the float machinery.
bool is_small_integral(double v) { return v < 0x1p53 && v == std::trunc(v); }

}  // namespace

std::size_t format_number_text(double v, char* out) {
  if (std::isnan(v)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  char* p = out;
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  if (std::isinf(v)) {
    std::memcpy(p, "inf", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }
  if (v == 0 || is_small_integral(v)) {
    return static_cast<std::size_t>(std::to_chars(p, p + 20, static_cast<uint64_t>(v)).ptr - out);
  }
  // Shortest digits laid out without an exponent: zeros pad up to the point or
  // between the point and the digits. (Fixed notation would print the exact binary
  // value of large numbers instead: 123456789012345683968 for 1.2345678901234568e20.)
  Digits d;
  shortest_digits(v, d);
  if (d.k >= d.n) {
    p = write_zeros(write_bytes(p, d.digits, d.n), d.k - d.n);
  } else if (d.k > 0) {
    p = write_bytes(p, d.digits, d.k);
    *p++ = '.';
    p = write_bytes(p, d.digits + d.k, d.n - d.k);
  } else {
    std::memcpy(p, "0.", 2);
    p = write_bytes(write_zeros(p + 2, -d.k), d.digits, d.n);
  }
  return static_cast<std::size_t>(p - out);
}

bool is_number_text_form(std::string_view text) {
  // The layout written, from the digits: an integer part without leading zeros, and
  // a fraction, when there is one, ending in a digit other than 0. One pass: a
  // compact form's every number is checked so on loading.
  const char* const end = text.data() + text.size();
  const char* const whole = text.data() + (text.starts_with('-') ? 1 : 0);
  const auto is_digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  const char* p = whole;
  while (p != end && is_digit(*p)) ++p;
  const bool zero = p - whole == 1 && *whole == '0';
  bool laid_out = p != whole && (zero || *whole != '0');
  const char* fraction = nullptr;
  if (laid_out && p != end) {
    fraction = p + 1;
    for (p = fraction; p != end && is_digit(*p); ++p) {
    }
    laid_out = fraction[-1] == '.' && p == end && p != fraction && p[-1] != '0';
  }
  if (!laid_out) return text == "NaN" || std::string_view(whole, static_cast<std::size_t>(end - whole)) == "inf";
  // A decimal of at most 15 significant digits (DBL_DIG) reads as a float that no
  // other such decimal reads as, within the normal range (24 bytes keep the value
  // between 1e-23 and 1e24): no shorter one reads back as it, so it is the float's
  // shortest digits, laid out as written. Others are read and written again.
  std::ptrdiff_t significant;
  if (fraction && zero) {
    const char* first = fraction;
    while (*first == '0') ++first;  // the fraction ends in another digit
    significant = end - first;
  } else if (fraction) {
    significant = (fraction - 1 - whole) + (end - fraction);
  } else {
    const char* last = end;
    while (last - whole > 1 && last[-1] == '0') --last;
    significant = zero ? 0 : last - whole;
  }
  if (text.size() <= 24 && significant <= 15) return true;
  double v = 0;
  if (std::from_chars(text.data(), end, v).ptr != end) return false;
  char out[kMaxFloatText];
  return std::string_view(out, format_number_text(v, out)) == text;
}

std::size_t format_number_json(double v, char* out) {
  char* p = out;
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  if (v == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }
  if (is_small_integral(v)) {
    p = std::to_chars(p, p + 20, static_cast<uint64_t>(v)).ptr;
    std::memcpy(p, ".0", 2);
    return static_cast<std::size_t>(p + 2 - out);
  }

  Digits d;
  shortest_digits(v, d);
  const char* digits = d.digits;
  const int n = d.n, k = d.k;
  if (n <= k && k <= 16) {  // integral
    p = write_zeros(write_bytes(p, digits, n), k - n);
    std::memcpy(p, ".0", 2);
    return static_cast<std::size_t>(p + 2 - out);
  }
  if (0 < k && k <= 16) {
    p = write_bytes(p, digits, k);
    *p++ = '.';
    p = write_bytes(p, digits + k, n - k);
    return static_cast<std::size_t>(p - out);
  }
  if (-5 < k && k <= 0) {
    std::memcpy(p, "0.", 2);
    p = write_bytes(write_zeros(p + 2, -k), digits, n);
    return static_cast<std::size_t>(p - out);
  }
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    p = write_bytes(p, digits + 1, n - 1);
  }
  *p++ = 'e';
  p = std::to_chars(p, p + 8, k - 1).ptr;
  return static_cast<std::size_t>(p - out);
}

}  // namespace pelorix
