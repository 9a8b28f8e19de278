// The C runtime's clock and calendar. Every conversion checks the runtime's answer:
// the guest may hand in any 64-bit time, and a failed conversion leaves the broken-down
// time unset.
#include "platform/os/calendar.h"

#include <time.h>

#include <climits>

namespace nx::plat {

static_assert(sizeof(time_t) == 8, "64-bit time_t expected");

std::int64_t system_time_us() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

static void from_tm(const tm& t, CalendarTime& out) {
  out.year = std::int64_t(t.tm_year) + 1900;
  out.month = t.tm_mon;
  out.day = t.tm_mday;
  out.hour = t.tm_hour;
  out.minute = t.tm_min;
  out.second = t.tm_sec;
  out.weekday = t.tm_wday;
  out.yearday = t.tm_yday;
}

bool break_down_utc(std::int64_t seconds, CalendarTime& out) {
  time_t s = seconds;
  tm t{};
  if (!gmtime_r(&s, &t)) return false;
  from_tm(t, out);
  return true;
}

bool break_down_local(std::int64_t seconds, CalendarTime& out) {
  time_t s = seconds;
  tm t{};
  if (!localtime_r(&s, &t)) return false;
  from_tm(t, out);
  return true;
}

bool utc_seconds(const CalendarTime& in, std::int64_t& out) {
  if (in.year - 1900 < INT_MIN || in.year - 1900 > INT_MAX) return false;
  tm t{};
  t.tm_year = int(in.year - 1900);
  t.tm_mon = in.month;
  t.tm_mday = in.day;
  t.tm_hour = in.hour;
  t.tm_min = in.minute;
  t.tm_sec = in.second;
  // timegm answers -1 both for failure and for 1969-12-31 23:59:59; a success always
  // normalises the day of the year, so a sentinel there tells the two apart.
  t.tm_yday = -1;
  time_t r = timegm(&t);
  if (r == time_t(-1) && t.tm_yday == -1) return false;
  out = r;
  return true;
}

}  // namespace nx::plat
