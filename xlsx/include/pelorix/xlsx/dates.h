// Dates as workbooks store them: serial day numbers and ISO 8601 texts.
#pragma once

#include <optional>
#include <string_view>

#include "pelorix/value.h"

namespace pelorix::xlsx {

// Serial 1 is 1900-01-01 in the 1900 system and 1904-01-02 in the 1904 system.
enum class DateSystem { k1900, k1904 };

// The date-time a serial number stands for, rounded to the millisecond. The 1900
// system counts a 29 February 1900 that never was (serial 60): serials below it are
// one day off from a plain count, and serial 60 itself names no date (nullopt). Also
// nullopt for a negative serial or one past 9999-12-31.
std::optional<DateTime> serial_to_date_time(double serial, DateSystem system);

// The serial number of a date-time in `system`: in the 1900 system from 1900-03-01 on
// a plain count (earlier ones with the phantom day counted: 1900-02-28 is 59,
// 1900-03-01 is 61, and a time of day, 1899-12-31, below 1); in the 1904 system days
// from 1904-01-01. The caller keeps to the dates the system holds (earliest_date).
double date_serial(const DateTime& dt, DateSystem system);

// The first day a system's serials reach: 1899-12-31 (serial 0, the day of a time of
// day) in the 1900 system, 1904-01-01 in the 1904 system.
struct CivilDay {
  int year;
  unsigned month, day;
};
CivilDay earliest_date(DateSystem system);

// "2024-01-05", "2024-01-05T10:20:30" with an optional fraction and an optional zone
// (Z or +hh:mm, dropped: the value is the local time written). nullopt otherwise.
std::optional<DateTime> parse_iso_date_time(std::string_view text);

}  // namespace pelorix::xlsx
