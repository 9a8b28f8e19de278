// The host's wall clock and calendar, for the time services.
#pragma once
#include <cstdint>

namespace nx::plat {

// A broken-down time as the host's calendar keeps it.
struct CalendarTime {
  std::int64_t year = 1970;  // full year
  int month = 0;             // 0..11
  int day = 1;               // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 = Sunday
  int yearday = 0;  // 0-based
};

// The host system clock in microseconds since 1970.
std::int64_t system_time_us();

// Breaks seconds since 1970 down as UTC or as the host's local time. False when the
// host's calendar cannot represent the time (out is then left as it was).
bool break_down_utc(std::int64_t seconds, CalendarTime& out);
bool break_down_local(std::int64_t seconds, CalendarTime& out);

// Seconds since 1970 of a calendar time read as UTC; out-of-range fields carry over
// (month 12 is January of the next year). Weekday and yearday are ignored. False when
// the host's calendar cannot represent the result.
bool utc_seconds(const CalendarTime& in, std::int64_t& out);

}  // namespace nx::plat
