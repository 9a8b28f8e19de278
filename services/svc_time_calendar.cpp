#include "services/svc_time_calendar.h"

#include <cstring>
#include <limits>

#include "platform/os/calendar.h"

namespace nx::time {

namespace {

template <class T>
void put(u8* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

void put_source(u8* p) { std::memcpy(p, kClockSourceId.data(), kClockSourceId.size()); }

}  // namespace

s64 unix_time() { return plat::system_time_us() / 1000000; }

s32 utc_offset() {
  s64 now = unix_time();
  plat::CalendarTime local, utc;
  s64 local_s = 0, utc_s = 0;
  if (!plat::break_down_local(now, local) || !plat::break_down_utc(now, utc) ||
      !plat::utc_seconds(local, local_s) || !plat::utc_seconds(utc, utc_s))
    return 0;
  return s32(local_s - utc_s);
}

u32 calendar_of(s64 unix, s32 offset, CalendarReply& out) {
  s64 shifted;
  if (__builtin_add_overflow(unix, s64(offset), &shifted)) return kResultOutOfRange;
  plat::CalendarTime t;
  if (!plat::break_down_utc(shifted, t)) return kResultOutOfRange;
  if (t.year < std::numeric_limits<s16>::min() || t.year > std::numeric_limits<s16>::max())
    return kResultOutOfRange;
  CalendarReply r{};
  put(&r[0], s16(t.year));
  r[2] = u8(t.month + 1);
  r[3] = u8(t.day);
  r[4] = u8(t.hour);
  r[5] = u8(t.minute);
  r[6] = u8(t.second);
  put(&r[8], u32(t.weekday));
  put(&r[12], u32(t.yearday));
  std::memcpy(&r[16], "UTC", 3);
  put(&r[28], offset);
  out = r;
  return 0;
}

u32 unix_of(const u8* data, u64 size, s32 offset, s64& out) {
  s16 year = 0;
  if (size >= 2) std::memcpy(&year, data, 2);
  auto field = [&](u64 at) { return at < size ? int(s8(data[at])) : 0; };
  plat::CalendarTime t;
  t.year = year;
  t.month = field(2) - 1;
  t.day = field(3);
  t.hour = field(4);
  t.minute = field(5);
  t.second = field(6);
  s64 utc;
  if (!plat::utc_seconds(t, utc)) return kResultOutOfRange;
  out = utc - offset;
  return 0;
}

void fill_shared_memory(u8* page, s64 clock_offset) {
  std::memset(page, 0, kSharedMemorySize);
  // Steady-clock context: counter, then two copies of {internal offset, source id}.
  put_source(page + 0x10);
  put_source(page + 0x28);
  // Local, then network system-clock context: counter at the base, then two copies of
  // {offset, steady time point, source id}.
  for (u64 base : {u64(0x38), u64(0x80)}) {
    for (u64 copy : {u64(0x08), u64(0x28)}) {
      put(page + base + copy, clock_offset);
      put_source(page + base + copy + 0x10);
    }
  }
}

}  // namespace nx::time
