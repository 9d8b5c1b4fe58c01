#include "pelorix/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace pelorix {
namespace {

char* write_zeros(char* p, int count) {
  if (count > 0) {
    std::memset(p, '0', static_cast<std::size_t>(count));
    p += count;
  }
  return p;
}

}  // namespace

std::size_t format_number_text(double v, char* out) {
  if (std::isnan(v)) {  // to_chars would write "nan" or "-nan"
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  // Shortest round-trip digits without an exponent; "inf" and "-inf" as they are.
  return static_cast<std::size_t>(
      std::to_chars(out, out + kMaxFloatText, v, std::chars_format::fixed).ptr - out);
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
  // Below 2^53 an integral float is exactly its integer, and that integer is its
  // shortest digit string: print it without the float machinery.
  if (v < 0x1p53 && v == std::trunc(v)) {
    p = std::to_chars(p, p + 20, static_cast<uint64_t>(v)).ptr;
    std::memcpy(p, ".0", 2);
    return static_cast<std::size_t>(p + 2 - out);
  }

  // "d.ddde-XX": digits d1..dn and k, the position of the point after d1..dk.
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* e = end[-4] == 'e' ? end - 4 : end - 5;  // two or three exponent digits
  int exponent = (e[2] - '0') * 10 + (e[3] - '0');
  if (e + 5 == end) exponent = exponent * 10 + (e[4] - '0');
  if (e[1] == '-') exponent = -exponent;
  const int k = exponent + 1;
  // Gather the digits in place: drop the point after the first one.
  char* digits = sci + 1;
  digits[0] = sci[0];
  const int n = e == sci + 1 ? 1 : static_cast<int>(e - sci) - 1;

  if (n <= k && k <= 16) {  // integral
    std::memcpy(p, digits, static_cast<std::size_t>(n));
    p = write_zeros(p + n, k - n);
    std::memcpy(p, ".0", 2);
    return static_cast<std::size_t>(p + 2 - out);
  }
  if (0 < k && k <= 16) {
    std::memcpy(p, digits, static_cast<std::size_t>(k));
    p += k;
    *p++ = '.';
    std::memcpy(p, digits + k, static_cast<std::size_t>(n - k));
    return static_cast<std::size_t>(p + (n - k) - out);
  }
  if (-5 < k && k <= 0) {
    std::memcpy(p, "0.", 2);
    p = write_zeros(p + 2, -k);
    std::memcpy(p, digits, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(p + n - out);
  }
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, static_cast<std::size_t>(n - 1));
    p += n - 1;
  }
  *p++ = 'e';
  p = std::to_chars(p, p + 8, k - 1).ptr;
  return static_cast<std::size_t>(p - out);
}

}  // namespace pelorix
