/*
 * Converts between spreadsheet serial numbers and civil date-times in the 1900 and 1904 date
 * systems, and parses ISO 8601 date and date-time text. serial_to_date_time and date_serial are
 * inverses to the millisecond, both reproducing the 1900 system's phantom 29 February 1900 by
 * rejecting or skipping it. parse_iso_date_time uses the two local scanners, each of which
 * advances the shared position only on success.
 */
#include "pelorix/xlsx/dates.h"

#include <chrono>
#include <cmath>
#include <cstdint>

namespace pelorix::xlsx {
namespace {

using namespace std::chrono;

constexpr int64_t kMillisPerDay = 86'400'000;

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  pos += width;
  out = v;
  return true;
}

bool literal(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<DateTime> serial_to_date_time(double serial, DateSystem system) {
  if (!(serial >= 0.0) || serial > 3.0e6) return std::nullopt;  // NaN fails the first test
  // Rounds to the nearest millisecond, e.g. 1.5 gives 129,600,000 ms, which is day 1 with
  // 43,200,000 ms (12:00) left over.
  const auto millis = static_cast<int64_t>(std::llround(serial * static_cast<double>(kMillisPerDay)));
  int64_t day = millis / kMillisPerDay;
  const int64_t in_day = millis % kMillisPerDay;
  sys_days date;
  if (system == DateSystem::k1904) {
    date = sys_days(year{1904} / January / 1) + days(day);
  } else if (day < 60) {
    date = sys_days(year{1899} / December / 31) + days(day);
  } else if (day == 60) {
    return std::nullopt;
  } else {
    date = sys_days(year{1899} / December / 30) + days(day);
  }
  const year_month_day ymd(date);
  if (int(ymd.year()) > 9999) return std::nullopt;
  DateTime dt;
  dt.year = static_cast<int16_t>(int(ymd.year()));
  dt.month = static_cast<uint8_t>(unsigned(ymd.month()));
  dt.day = static_cast<uint8_t>(unsigned(ymd.day()));
  // Splits the leftover milliseconds, e.g. 45,296,789 gives 12:34:56 and 789,000,000 ns.
  dt.hour = static_cast<uint8_t>(in_day / 3'600'000);
  dt.minute = static_cast<uint8_t>(in_day / 60'000 % 60);
  dt.second = static_cast<uint8_t>(in_day / 1000 % 60);
  dt.nanosecond = static_cast<uint32_t>(in_day % 1000) * 1'000'000u;
  return dt;
}

std::optional<DateTime> parse_iso_date_time(std::string_view s) {
  std::size_t pos = 0;
  int y, mo, d, h = 0, mi = 0, sec = 0;
  uint32_t nanos = 0;
  if (!digits(s, pos, 4, y) || !literal(s, pos, '-') || !digits(s, pos, 2, mo) || !literal(s, pos, '-') ||
      !digits(s, pos, 2, d)) {
    return std::nullopt;
  }
  // A date alone is accepted with a zero time. Otherwise the time needs 'T' and hh:mm; seconds, a
  // fraction and a zone are each optional.
  if (pos < s.size()) {
    if (!literal(s, pos, 'T') || !digits(s, pos, 2, h) || !literal(s, pos, ':') || !digits(s, pos, 2, mi)) {
      return std::nullopt;
    }
    if (literal(s, pos, ':') && !digits(s, pos, 2, sec)) return std::nullopt;
    if (literal(s, pos, '.')) {
      std::size_t count = 0;
      // The first fractional digit is worth 10^8 ns, e.g. ".25" gives 250,000,000. From the tenth
      // digit on, scale is 0, so further digits are accepted but add nothing.
      uint32_t scale = 100'000'000;
      for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++count) {
        nanos += static_cast<uint32_t>(s[pos] - '0') * scale;
        scale /= 10;
      }
      if (count == 0) return std::nullopt;
    }
    // Any text left must be 'Z' or ±hh:mm, and it must end the string. The offset is checked only
    // for its form and does not shift the fields.
    if (pos < s.size()) {
      int zh, zm;
      if (s[pos] == 'Z') {
        ++pos;
      } else if ((s[pos] == '+' || s[pos] == '-') && (++pos, digits(s, pos, 2, zh)) && literal(s, pos, ':') &&
                 digits(s, pos, 2, zm)) {
      } else {
        return std::nullopt;
      }
      if (pos != s.size()) return std::nullopt;
    }
  }
  DateTime dt;
  dt.year = static_cast<int16_t>(y);
  dt.month = static_cast<uint8_t>(mo);
  dt.day = static_cast<uint8_t>(d);
  dt.hour = static_cast<uint8_t>(h);
  dt.minute = static_cast<uint8_t>(mi);
  dt.second = static_cast<uint8_t>(sec);
  dt.nanosecond = nanos;
  // Field ranges such as month 13 or hour 25 are left to validate_date_time.
  if (validate_date_time(dt) != DateTimeError::None) return std::nullopt;
  return dt;
}

double date_serial(const DateTime& dt, DateSystem system) {
  // Days from the civil date (proleptic Gregorian), after H. Hinnant.
  auto days_from_civil = [](int y, unsigned m, unsigned d) {
    // Counts the year from March, so a leap day falls at the end of its year. Days are counted
    // from 1970-01-01.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int>(doe) - 719468;
  };
  int days;
  if (system == DateSystem::k1904) {
    days = days_from_civil(dt.year, dt.month, dt.day) - days_from_civil(1904, 1, 1);
  } else {
    days = days_from_civil(dt.year, dt.month, dt.day) - days_from_civil(1899, 12, 30);
    // In the 1900 system, 1900-01-01 is 2 days after 1899-12-30, and this step makes it serial 1.
    // Dates from 1900-03-01 (61) on keep the extra day, matching serial_to_date_time.
    if (days < 61) --days;  // before 1900-03-01: no phantom leap day yet
  }
  const double seconds = dt.hour * 3600.0 + dt.minute * 60.0 + dt.second + dt.nanosecond / 1e9;
  // The time of day is the fractional part, e.g. 18:00 adds 0.75.
  return days + seconds / 86400.0;
}

// The dates that serial 0 stands for in each system.
CivilDay earliest_date(DateSystem system) {
  return system == DateSystem::k1904 ? CivilDay{1904, 1, 1} : CivilDay{1899, 12, 31};
}

}  // namespace pelorix::xlsx
