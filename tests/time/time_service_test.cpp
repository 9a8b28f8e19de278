// The time services through their command handlers, on a host one hour east of UTC.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/service.h"
#include "services/svc_time_calendar.h"
#include "tests/services_misc/service_call.h"

namespace {

using namespace nx;
using test::bytes_of;
using test::ServiceCall;

using Source = std::array<u8, 16>;

// Creates the named service and returns the object that test::open obtains from it with command
// cmd.
std::shared_ptr<Service> opened(const char* service, u32 cmd) {
  auto s = make_service(service);
  return test::open(*s, cmd);
}

// ISteadyClock 0: uptime seconds and the source id.
std::pair<s64, Source> steady_now() {
  // Each call opens a new ISteadyClock. Its command 0 replies with 24 bytes: s64 seconds at 0 and
  // the 16-byte source id at 8.
  auto steady = opened("time:u", 2);
  ServiceCall call(0);
  call.run(*steady);
  EXPECT_EQ(call.result, 0u);
  EXPECT_EQ(call.ctx.out.size(), 24u);
  return {call.out<s64>(0), call.out<Source>(8)};
}

TEST(TimeService, StaticServicesOpenTheirObjects) {
  for (const char* name : {"time:u", "time:a", "time:s"}) {
    SCOPED_TRACE(name);
    auto s = make_service(name);
    EXPECT_EQ(s->name, name);
    // On each of the three names, commands 0, 1, 4 and 5 open a system clock, 2 a steady clock and
    // 3 the time zone service.
    for (u32 cmd : {0u, 1u, 4u, 5u}) EXPECT_EQ(test::open(*s, cmd)->name, "ISystemClock");
    EXPECT_EQ(test::open(*s, 2)->name, "ISteadyClock");
    EXPECT_EQ(test::open(*s, 3)->name, "ITimeZoneService");

    // Command 100 answers with a single zero byte.
    ServiceCall correction(100);
    correction.run(*s);
    EXPECT_EQ(correction.result, 0u);
    ASSERT_EQ(correction.ctx.out.size(), 1u);
    EXPECT_EQ(correction.ctx.out[0], 0);

    // Command 300 returns the current Unix seconds, checked between two host reads taken before
    // and after.
    s64 before = time::unix_time();
    ServiceCall base(300);
    base.run(*s);
    EXPECT_EQ(base.result, 0u);
    ASSERT_EQ(base.ctx.out.size(), 8u);
    EXPECT_GE(base.out<s64>(), before);
    EXPECT_LE(base.out<s64>(), time::unix_time());
  }
}

TEST(TimeService, SystemClockAndItsContext) {
  auto clock = opened("time:a", 0);
  s64 before = time::unix_time();
  ServiceCall now(0);
  now.run(*clock);
  EXPECT_EQ(now.result, 0u);
  ASSERT_EQ(now.ctx.out.size(), 8u);
  EXPECT_GE(now.out<s64>(), before);
  EXPECT_LE(now.out<s64>(), time::unix_time());

  // Command 2 replies with 32 bytes: an s64 offset at 0, a zero u64 at 8 and the source id at 16.
  // It runs before unix_before is read, and the bounds are widened by one second to allow for that
  // and for rounding.
  ServiceCall context(2);
  context.run(*clock);
  s64 unix_before = time::unix_time();
  auto [uptime, steady_source] = steady_now();
  s64 unix_after = time::unix_time();
  EXPECT_EQ(context.result, 0u);
  ASSERT_EQ(context.ctx.out.size(), 32u);
  EXPECT_EQ(context.out<u64>(8), 0u);
  EXPECT_EQ(context.out<Source>(16), time::kClockSourceId);
  EXPECT_EQ(steady_source, time::kClockSourceId);
  // Offset plus the steady clock's seconds is the Unix time when the steady clock was
  // read (to the second: each is rounded down).
  EXPECT_GE(context.out<s64>(0) + uptime, unix_before - 1);
  EXPECT_LE(context.out<s64>(0) + uptime, unix_after + 1);
}

TEST(TimeService, SharedMemoryIsMadeOnceAndHandedOutAgain) {
  memory_init();
  auto s = make_service("time:s");
  // Command 20 runs once on time:s and once on a separately made time:u. Each returns one copy
  // handle; the handles differ but must resolve to the same KSharedMemory object.
  ServiceCall first(20), second(20);
  first.run(*s);
  second.run(*make_service("time:u"));
  s64 unix_before = time::unix_time();
  auto [uptime, source] = steady_now();
  s64 unix_after = time::unix_time();
  ASSERT_EQ(first.result, 0u);
  ASSERT_EQ(first.ctx.out_copy.size(), 1u);
  ASSERT_EQ(second.ctx.out_copy.size(), 1u);
  EXPECT_NE(first.ctx.out_copy[0], second.ctx.out_copy[0]);
  auto a = handle_get_as<KSharedMemory>(first.ctx.out_copy[0]);
  auto b = handle_get_as<KSharedMemory>(second.ctx.out_copy[0]);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->name, "time");
  EXPECT_EQ(a->size, 4096u);

  const u8* page = reinterpret_cast<const u8*>(a->backing);
  s64 offset;
  // The s64 at 0x40 must be the same kind of base as the system clock context: offset plus uptime
  // lies within a second of Unix time. The whole page is then compared with a fresh
  // fill_shared_memory built from that offset.
  std::memcpy(&offset, page + 0x40, 8);
  EXPECT_GE(offset + uptime, unix_before - 1);
  EXPECT_LE(offset + uptime, unix_after + 1);
  std::vector<u8> want(4096);
  time::fill_shared_memory(want.data(), offset);
  EXPECT_EQ(std::memcmp(page, want.data(), want.size()), 0);
}

TEST(TimeService, DeviceLocationIsAlwaysUtc) {
  auto zone = opened("time:u", 3);
  ServiceCall call(0);
  call.run(*zone);
  EXPECT_EQ(call.result, 0u);
  // The location is a 36-byte field: "UTC" followed by zeros.
  std::vector<u8> want(36, 0);
  std::memcpy(want.data(), "UTC", 3);
  EXPECT_EQ(call.ctx.out, want);
}

TEST(TimeService, CalendarOfAUnixTime) {
  auto zone = opened("time:u", 3);
  // Commands 100 and 101 must give the same 32-byte reply as calendar_of(0, 3600). Byte 4 is the
  // hour (1 at UTC+1), the u32 at 8 is the weekday (4), and the s32 at 28 is the offset.
  for (u32 cmd : {100u, 101u}) {
    // Input 0 on a host at UTC+1: 1970-01-01 01:00:00, a Thursday.
    ServiceCall call(cmd, bytes_of(s64(0)));
    call.run(*zone);
    EXPECT_EQ(call.result, 0u);
    time::CalendarReply want;
    ASSERT_EQ(time::calendar_of(0, 3600, want), 0u);
    ASSERT_EQ(call.ctx.out.size(), 32u);
    EXPECT_EQ(call.out<time::CalendarReply>(), want);
    EXPECT_EQ(call.out<s16>(0), 1970);
    EXPECT_EQ(call.out<u8>(4), 1);
    EXPECT_EQ(call.out<u32>(8), 4u);
    EXPECT_EQ(call.out<s32>(28), 3600);
  }
  // Fewer than 8 bytes read as time 0.
  ServiceCall short_input(100, {0xFF, 0xFF, 0xFF, 0xFF});
  short_input.run(*zone);
  EXPECT_EQ(short_input.result, 0u);
  EXPECT_EQ(short_input.out<u8>(4), 1);
  EXPECT_EQ(short_input.out<s16>(0), 1970);
  // A time the calendar cannot hold answers the error and no reply.
  for (s64 t : {std::numeric_limits<s64>::max(), std::numeric_limits<s64>::min()}) {
    // For these inputs the error result comes with an empty reply instead of a partial one.
    ServiceCall huge(101, bytes_of(t));
    huge.run(*zone);
    EXPECT_EQ(huge.result, 0x70C74u);
    EXPECT_TRUE(huge.ctx.out.empty());
  }
}

TEST(TimeService, UnixTimeOfACalendarTime) {
  auto zone = opened("time:u", 3);
  std::vector<u8> calendar = {0xB2, 0x07, 1, 1, 1, 0, 0, 0};  // 1970-01-01 01:00:00
  struct Case {
    char kind;  // 'b' receive buffer, 'c' receive list, '-' none
    u64 size;
    bool stored;
  } cases[] = {{'b', 8, true}, {'c', 16, true}, {'b', 4, false}, {'-', 0, false}};
  // The reply is always 4 bytes holding a u32 count of 1, even with no buffer. The value is stored
  // only when the receive buffer or list holds at least 8 bytes, so a 4-byte buffer keeps 77.
  // out[1] staying 77 with a 16-byte list shows that only one s64 is written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    s64 out[2] = {77, 77};
    ServiceCall call(201, calendar);
    if (c.kind == 'b') call.receive(out, c.size);
    if (c.kind == 'c') call.receive_list(out, c.size);
    call.run(*zone);
    EXPECT_EQ(call.result, 0u);
    ASSERT_EQ(call.ctx.out.size(), 4u);
    EXPECT_EQ(call.out<u32>(), 1u);
    EXPECT_EQ(out[0], c.stored ? 0 : 77);
    EXPECT_EQ(out[1], 77);
  }
}

TEST(TimeService, UnlistedCommandsTakeTheStubPath) {
  // An unknown command number succeeds and leaves the reply empty.
  ServiceCall call(999);
  call.run(*opened("time:u", 3));
  EXPECT_EQ(call.result, 0u);
  EXPECT_TRUE(call.ctx.out.empty());
}

TEST(TimeService, CurrentSystemTimeFunctions) {
  for (const char* name : {"_ZN2nn4time23StandardUserSystemClock14GetCurrentTimeEPNS0_9PosixTimeE",
                           "_ZN2nn4time26StandardNetworkSystemClock14GetCurrentTimeEPNS0_9PosixTimeE"}) {
    SCOPED_TRACE(name);
    // Each function looked up by its mangled name takes a PosixTime pointer in x0 and replaces x0
    // with result 0. posix starts at -5 so that a missing store shows up.
    HostFn fn = hle_lookup(name);
    ASSERT_TRUE(fn);
    CPU cpu{};
    s64 posix = -5;
    cpu.x[0] = reinterpret_cast<u64>(&posix);
    s64 before = time::unix_time();
    fn(cpu);
    EXPECT_EQ(cpu.x[0], 0u);
    EXPECT_GE(posix, before);
    EXPECT_LE(posix, time::unix_time());
    // A null pointer stores nothing and still succeeds.
    cpu.x[0] = 0;
    fn(cpu);
    EXPECT_EQ(cpu.x[0], 0u);
  }
}

TEST(TimeService, TraceClockLogsTheValuesHandedOut) {
  // The variable is set before the zone service is opened and removed after the call. Only the
  // stderr of the call itself is captured, and the raw s64 input must appear in the log line.
  setenv("NX_TRACE_CLOCK", "1", 1);
  auto zone = opened("time:u", 3);
  ServiceCall call(100, bytes_of(s64(42)));
  testing::internal::CaptureStderr();
  call.run(*zone);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("NX_TRACE_CLOCK");
  EXPECT_NE(err.find("time trace: ToCalendarTime input=42\n"), std::string::npos) << err;
}

}  // namespace
