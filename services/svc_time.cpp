// The time services "time:u", "time:a" and "time:s" with their clock and time-zone
// objects, the time shared memory, and the SDK's current-time functions. Everything is
// answered from the host's clocks; the device's zone is reported as "UTC" while
// calendar conversions use the host's current UTC offset.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/log.h"
#include "runtime/service.h"
#include "services/svc_misc_buffer.h"
#include "services/svc_time_calendar.h"

namespace nx::time {
namespace {

constexpr u64 kTicksPerSecond = 19200000;

bool trace_clock() { return plat::env("NX_TRACE_CLOCK").has_value(); }

s64 uptime() { return s64(system_tick() / kTicksPerSecond); }

// Unix time minus uptime, both taken now: adding the steady clock's seconds gives the
// current Unix time.
s64 clock_offset() {
  s64 unix = unix_time();
  return unix - uptime();
}

void push_source(IpcCtx& ctx) { ctx.push(kClockSourceId); }

std::shared_ptr<KSharedMemory> time_shared_memory() {
  static std::shared_ptr<KSharedMemory> shm = [] {
    auto m = make_shared_memory("time", kSharedMemorySize);
    s64 offset = clock_offset();
    fill_shared_memory(reinterpret_cast<u8*>(m->backing), offset);
    if (trace_clock())
      log("time trace: shared memory unix=%lld steady=%lld offset=%lld", (long long)unix_time(),
          (long long)uptime(), (long long)offset);
    return m;
  }();
  return shm;
}

std::shared_ptr<Service> system_clock() {
  auto s = std::make_shared<Service>("ISystemClock");
  s->handlers[0] = [](IpcCtx& ctx) {
    s64 now = unix_time();
    if (trace_clock()) log("time trace: GetCurrentTime=%lld", (long long)now);
    ctx.push(now);
    return 0u;
  };
  s->handlers[2] = [](IpcCtx& ctx) {
    ctx.push(clock_offset());
    ctx.push(u64(0));
    push_source(ctx);
    return 0u;
  };
  return s;
}

std::shared_ptr<Service> steady_clock() {
  auto s = std::make_shared<Service>("ISteadyClock");
  s->handlers[0] = [](IpcCtx& ctx) {
    ctx.push(uptime());
    push_source(ctx);
    return 0u;
  };
  return s;
}

u32 push_calendar(IpcCtx& ctx) {
  s64 input = ctx.size >= 8 ? ctx.arg<s64>(0) : 0;
  if (trace_clock()) log("time trace: ToCalendarTime input=%lld", (long long)input);
  s32 offset = utc_offset();
  CalendarReply reply;
  if (u32 r = calendar_of(input, offset, reply)) return r;
  ctx.push(reply);
  return 0;
}

std::shared_ptr<Service> time_zone() {
  auto s = std::make_shared<Service>("ITimeZoneService");
  s->handlers[0] = [](IpcCtx& ctx) {
    std::array<char, 36> name{};
    std::memcpy(name.data(), "UTC", 3);
    ctx.push(name);
    return 0u;
  };
  s->handlers[100] = push_calendar;
  s->handlers[101] = push_calendar;
  s->handlers[201] = [](IpcCtx& ctx) {
    s64 unix = 0;
    if (u32 r = unix_of(ctx.data, ctx.size, utc_offset(), unix)) return r;
    const Buffer* out = svc::output_buffer(ctx);
    if (out && out->size >= 8) std::memcpy(svc::guest_bytes(out->addr), &unix, 8);
    ctx.push(u32(1));
    return 0u;
  };
  return s;
}

std::shared_ptr<Service> time_static(const char* name) {
  auto s = std::make_shared<Service>(name);
  auto open = [](std::shared_ptr<Service> (*make)()) {
    return [make](IpcCtx& ctx) {
      ctx.out_objects.push_back(make());
      return 0u;
    };
  };
  for (u32 id : {0u, 1u, 4u, 5u}) s->handlers[id] = open(system_clock);
  s->handlers[2] = open(steady_clock);
  s->handlers[3] = open(time_zone);
  s->handlers[20] = [](IpcCtx& ctx) {
    ctx.out_copy.push_back(handle_add(time_shared_memory()));
    return 0u;
  };
  s->handlers[100] = [](IpcCtx& ctx) {
    ctx.push(u8(0));
    return 0u;
  };
  s->handlers[300] = [](IpcCtx& ctx) {
    ctx.push(unix_time());
    return 0u;
  };
  return s;
}

// The SDK's user and network clocks: the host's Unix time into the guest's PosixTime.
void current_system_time(CPU& cpu) {
  s64 now = unix_time();
  if (cpu.x[0]) std::memcpy(svc::guest_bytes(cpu.x[0]), &now, sizeof now);
  if (trace_clock()) log("time trace: game current time=%lld", (long long)now);
  cpu.x[0] = 0;
}

HleRegistrar r_user_clock("_ZN2nn4time23StandardUserSystemClock14GetCurrentTimeEPNS0_9PosixTimeE",
                          hle_fn<current_system_time>);
HleRegistrar r_network_clock(
    "_ZN2nn4time26StandardNetworkSystemClock14GetCurrentTimeEPNS0_9PosixTimeE", hle_fn<current_system_time>);

ServiceRegistrar r_time_u("time:u", [] { return time_static("time:u"); });
ServiceRegistrar r_time_a("time:a", [] { return time_static("time:a"); });
ServiceRegistrar r_time_s("time:s", [] { return time_static("time:s"); });

}  // namespace
}  // namespace nx::time
