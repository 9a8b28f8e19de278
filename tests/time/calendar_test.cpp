// Calendar conversions and the shared-memory layout of the time services. The test
// program runs with TZ=TST-1: a host one hour east of UTC without daylight saving.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/os/calendar.h"
#include "services/svc_time_calendar.h"

namespace {

using namespace nx;

struct Fields {
  int year, month, day, hour, minute, second, weekday, yearday;
};

// Reads the reply the way these tests lay it out: an s16 year at byte 0, month, day, hour, minute
// and second in bytes 2 to 6, a u32 weekday at byte 8 and a u32 zero-based day of the year at byte
// 12. The memcpy calls avoid unaligned loads from the byte array.
Fields fields(const time::CalendarReply& r) {
  s16 year;
  u32 wday, yday;
  std::memcpy(&year, &r[0], 2);
  std::memcpy(&wday, &r[8], 4);
  std::memcpy(&yday, &r[12], 4);
  return {year, r[2], r[3], r[4], r[5], r[6], int(wday), int(yday)};
}

// Builds the 8-byte input unix_of takes, laid out like the first 8 bytes of a reply: the year in
// host byte order, then one byte per field, with byte 7 left at zero.
std::vector<u8> calendar_payload(s16 year, s8 month, s8 day, s8 hour, s8 minute, s8 second) {
  std::vector<u8> p(8, 0);
  std::memcpy(&p[0], &year, 2);
  p[2] = u8(month);
  p[3] = u8(day);
  p[4] = u8(hour);
  p[5] = u8(minute);
  p[6] = u8(second);
  return p;
}

TEST(TimeCalendar, HostOffsetIsOneHourEast) { EXPECT_EQ(time::utc_offset(), 3600); }

TEST(TimeCalendar, EpochAtUtcPlusOne) {
  time::CalendarReply r;
  ASSERT_EQ(time::calendar_of(0, time::utc_offset(), r), 0u);
  Fields f = fields(r);
  EXPECT_EQ(f.year, 1970);
  EXPECT_EQ(f.month, 1);
  EXPECT_EQ(f.day, 1);
  EXPECT_EQ(f.hour, 1);
  EXPECT_EQ(f.minute, 0);
  EXPECT_EQ(f.second, 0);
  // Byte 7 of the reply must stay zero.
  EXPECT_EQ(r[7], 0);
  EXPECT_EQ(f.weekday, 4);
  EXPECT_EQ(f.yearday, 0);
  // Past the date fields the reply holds a zone name padded to 8 bytes at byte 16, a u32 daylight
  // flag at 24 and the s32 offset at 28. The offset echoes the 3600 that was passed in, while the
  // name stays UTC.
  EXPECT_EQ(std::memcmp(&r[16], "UTC\0\0\0\0\0", 8), 0);
  u32 dst;
  s32 offset;
  std::memcpy(&dst, &r[24], 4);
  std::memcpy(&offset, &r[28], 4);
  EXPECT_EQ(dst, 0u);
  EXPECT_EQ(offset, 3600);
}

// Weekdays count from Sunday as 0: 2000-01-01 is a Saturday (6) and 0001-01-01 a Monday (1). For
// 2024-02-29 the day of the year is 31 days of January plus 28, so 59. Both second -1 at offset 0
// and second 0 at offset -3600 land on 1969-12-31, day 364.
TEST(TimeCalendar, WorkedDates) {
  struct Case {
    s64 unix;
    s32 offset;
    Fields want;
  } cases[] = {
      {946684800, 0, {2000, 1, 1, 0, 0, 0, 6, 0}},
      {-1, 0, {1969, 12, 31, 23, 59, 59, 3, 364}},
      {1709210096, 0, {2024, 2, 29, 12, 34, 56, 4, 59}},
      {-62135596800, 0, {1, 1, 1, 0, 0, 0, 1, 0}},
      {0, -3600, {1969, 12, 31, 23, 0, 0, 3, 364}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unix);
    time::CalendarReply r;
    ASSERT_EQ(time::calendar_of(c.unix, c.offset, r), 0u);
    Fields f = fields(r);
    EXPECT_EQ(f.year, c.want.year);
    EXPECT_EQ(f.month, c.want.month);
    EXPECT_EQ(f.day, c.want.day);
    EXPECT_EQ(f.hour, c.want.hour);
    EXPECT_EQ(f.minute, c.want.minute);
    EXPECT_EQ(f.second, c.want.second);
    EXPECT_EQ(f.weekday, c.want.weekday);
    EXPECT_EQ(f.yearday, c.want.yearday);
  }
}

// Any guest time is answered: one the calendar cannot hold gives the error result and
// leaves the reply untouched instead of reading a failed conversion.
TEST(TimeCalendar, UnrepresentableTimesAnswerAnError) {
  // Asks the host calendar for the Unix seconds of years 32768 and -32768, the first years past
  // what the s16 year field holds.
  s64 year_32768 = 0;
  plat::CalendarTime t;
  t.year = 32768;
  ASSERT_TRUE(plat::utc_seconds(t, year_32768));
  s64 year_minus_32768 = 0;
  t.year = -32768;
  ASSERT_TRUE(plat::utc_seconds(t, year_minus_32768));

  const s64 max = std::numeric_limits<s64>::max(), min = std::numeric_limits<s64>::min();
  struct Case {
    s64 unix;
    s32 offset;
    bool ok;
  } cases[] = {
      {max, 0, false},                    // the host calendar refuses it
      {min, 0, false},
      {max - 10, 3600, false},            // the offset would overflow 64 bits
      {min + 10, -3600, false},
      {year_32768, 0, false},             // the year does not fit the reply
      {year_32768 - 1, 0, true},          // 32767-12-31 23:59:59
      {year_minus_32768, 0, true},        // -32768-01-01
      {year_minus_32768 - 1, 0, false},
      {s64(1) << 62, 0, false},
      {-(s64(1) << 62), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unix);
    time::CalendarReply r;
    // Filling with 0xAA lets a failing case prove that no byte of the reply was written.
    r.fill(0xAA);
    u32 res = time::calendar_of(c.unix, c.offset, r);
    if (c.ok) {
      EXPECT_EQ(res, 0u);
    } else {
      EXPECT_EQ(res, 0x70C74u);
      for (u8 b : r) ASSERT_EQ(b, 0xAA);
    }
  }
}

TEST(TimeCalendar, UnixOfCalendarTime) {
  struct Case {
    std::vector<u8> payload;
    s32 offset;
    s64 want;
  } cases[] = {
      {calendar_payload(1970, 1, 1, 1, 0, 0), 3600, 0},
      {calendar_payload(2024, 2, 29, 12, 34, 56), 0, 1709210096},
      {calendar_payload(1969, 12, 31, 23, 59, 59), 0, -1},
      // Out-of-range fields carry over: month 13 is January of the next year.
      {calendar_payload(1969, 13, 1, 0, 0, 0), 0, 0},
      {calendar_payload(1970, 1, 1, 0, 0, -1), 0, -1},
      // Only the year sent: month 0 and day 0 are 1969-11-30.
      {{0xB2, 0x07}, 3600, -2764800 - 3600},
  };
  for (const Case& c : cases) {
    // Starting at 12345 means a call that returns 0 without storing a value fails the check.
    // Year-only case: 1969-11-30 is 32 days before the epoch, and 32 × 86400 is 2764800; local
    // midnight at UTC+1 is one hour earlier in UTC, hence the extra - 3600.
    s64 out = 12345;
    EXPECT_EQ(time::unix_of(c.payload.data(), c.payload.size(), c.offset, out), 0u);
    EXPECT_EQ(out, c.want);
  }
  // Nothing sent at all still converts (year 0 month 0 day 0), never reads past it.
  s64 out = 0;
  // A null pointer with length 0 has to convert without being read.
  EXPECT_EQ(time::unix_of(nullptr, 0, 0, out), 0u);
  time::CalendarReply r;
  ASSERT_EQ(time::calendar_of(out, 0, r), 0u);
  // Year 0 month 0 carries back to December of year -1, and day 0 to the last day of November,
  // giving -1-11-30.
  EXPECT_EQ(fields(r).year, -1);
  EXPECT_EQ(fields(r).month, 11);
  EXPECT_EQ(fields(r).day, 30);
}

TEST(TimeCalendar, NowRoundTrips) {
  s64 now = time::unix_time();
  time::CalendarReply r;
  ASSERT_EQ(time::calendar_of(now, time::utc_offset(), r), 0u);
  s64 back = 0;
  // The first 8 reply bytes are passed straight back as input, so the round trip holds only while
  // reply and input share one layout.
  ASSERT_EQ(time::unix_of(r.data(), 8, time::utc_offset(), back), 0u);
  EXPECT_EQ(back, now);
}

TEST(TimeSharedMemory, Layout) {
  // The page starts as 0xCD, so every byte not listed must have been zeroed. The 16-byte source id
  // is expected at six offsets and the 8-byte offset at four.
  std::vector<u8> page(4096, 0xCD);
  const s64 offset = 0x1122334455667788;
  time::fill_shared_memory(page.data(), offset);

  std::vector<u8> want(4096, 0);
  auto put_source = [&](size_t at) {
    std::memcpy(&want[at], time::kClockSourceId.data(), 16);
  };
  auto put_offset = [&](size_t at) { std::memcpy(&want[at], &offset, 8); };
  put_source(0x10);
  put_source(0x28);
  put_offset(0x40);
  put_source(0x50);
  put_offset(0x60);
  put_source(0x70);
  put_offset(0x88);
  put_source(0x98);
  put_offset(0xA8);
  put_source(0xB8);
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(page[i], want[i]) << "byte " << std::hex << i;
}

}  // namespace
