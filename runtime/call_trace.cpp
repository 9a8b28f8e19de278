#include "runtime/call_trace.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/plat.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx {
namespace {

using ull = unsigned long long;

struct Seen {
  std::vector<u64> targets;  // the first four distinct targets
};

struct Stats {
  u64 n = 0;
  double host_total_us = 0, host_max_us = 0;
  // "vtable+0x110": the guest's own tick delta.
  u64 delta_min = ~0ull, delta_max = 0, delta_total = 0;
  // "governor-value": x1.
  u64 value_min = ~0ull, value_max = 0, ones = 0, twos = 0, others = 0;
};

std::mutex trace_lock, child_trace_lock, stats_lock;
std::map<u64, Seen> g_callback_seen, g_child_seen;
std::map<u64, Stats> g_stats;

// True the first time a site sees a target, for its first four distinct targets.
bool first_sight(std::mutex& lock, std::map<u64, Seen>& seen, u64 site, u64 target) {
  std::lock_guard<std::mutex> g(lock);
  Seen& s = seen[site];
  for (u64 t : s.targets)
    if (t == target) return false;
  if (s.targets.size() >= 4) return false;
  s.targets.push_back(target);
  return true;
}

HostFn recompiled_at(u64 target) {
  for (u64 i = 0; i < g_fast_count; ++i)
    if (target - g_fast[i].base < g_fast[i].text_size) return g_fast[i].table[(target - g_fast[i].base) >> 2];
  return nullptr;
}

bool readable(u64 addr, u64 size) {
  VmRegion r = vm_query(addr);
  return (r.perm & kPermR) && addr + size <= r.base + r.size;
}

double us_of_ticks(u64 ticks) { return double(ticks) / 19.2; }

void record(const char* name, u64 x1, bool has_delta, u64 delta, double host_us) {
  std::lock_guard<std::mutex> g(stats_lock);
  Stats& s = g_stats[reinterpret_cast<u64>(name)];
  ++s.n;
  s.host_total_us += host_us;
  if (host_us > s.host_max_us) s.host_max_us = host_us;
  bool tick_site = std::strcmp(name, "vtable+0x110") == 0;
  bool value_site = std::strcmp(name, "governor-value") == 0;
  if (tick_site && has_delta) {
    if (delta < s.delta_min) s.delta_min = delta;
    if (delta > s.delta_max) s.delta_max = delta;
    s.delta_total += delta;
  }
  if (value_site) {
    if (x1 < s.value_min) s.value_min = x1;
    if (x1 > s.value_max) s.value_max = x1;
    (x1 == 1 ? s.ones : x1 == 2 ? s.twos : s.others)++;
  }
  if (s.n < 300) return;
  double avg = s.host_total_us / double(s.n);
  if (tick_site && s.delta_min != ~0ull)
    log("frame-callback-stats: %s n=%llu guest-delta-us min/avg/max=%.2f/%.2f/%.2f host-us avg/max=%.2f/%.2f", name,
        (ull)s.n, us_of_ticks(s.delta_min), us_of_ticks(s.delta_total) / double(s.n), us_of_ticks(s.delta_max), avg,
        s.host_max_us);
  else if (value_site)
    log("frame-callback-stats: %s n=%llu value[min/max]=%llu/%llu counts[1/2/other]=%llu/%llu/%llu host-us "
        "avg/max=%.2f/%.2f",
        name, (ull)s.n, (ull)s.value_min, (ull)s.value_max, (ull)s.ones, (ull)s.twos, (ull)s.others, avg,
        s.host_max_us);
  else
    log("frame-callback-stats: %s n=%llu host-us avg/max=%.2f/%.2f", name, (ull)s.n, avg, s.host_max_us);
  s = Stats{};
}

}  // namespace

bool frame_callback_trace_on() {
  static const bool on = [] {
    std::string v = plat::env("NX_TRACE_FRAME_CALLBACKS").value_or("");
    return !v.empty() && v[0] != '0';
  }();
  return on;
}

bool trace_frame_call(CPU& cpu, u64 target, u64 main_base, const FrameSites& sites) {
  u64 lr = cpu.x[30];
  for (size_t i = 0; i < sites.callback_count; ++i) {
    const game::CallSite& site = sites.callbacks[i];
    if (!site.offset || lr != main_base + site.offset) continue;
    if (first_sight(trace_lock, g_callback_seen, lr, target))
      log("frame-callback: main+%llx %s -> %s (target %llx, x0 %llx, x1 %llx)", (ull)site.offset, site.name,
          describe(target).c_str(), (ull)target, (ull)cpu.x[0], (ull)cpu.x[1]);
    HostFn fn = recompiled_at(target);
    if (!fn) return false;
    u64 delta = 0;
    bool has_delta = false;
    if (std::strcmp(site.name, "vtable+0x110") == 0 && readable(cpu.x[0] + 280, 8)) {
      std::memcpy(&delta, reinterpret_cast<const void*>(cpu.x[0] + 280), 8);
      has_delta = true;
    }
    u64 x1 = cpu.x[1];
    auto start = std::chrono::steady_clock::now();
    fn(cpu);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    record(site.name, x1, has_delta, delta, us);
    return true;
  }
  for (size_t i = 0; i < sites.child_count; ++i) {
    u64 off = sites.children[i];
    if (!off || lr != main_base + off) continue;
    if (first_sight(child_trace_lock, g_child_seen, lr, target))
      log("frame-child: main+%llx -> %s (target %llx, x0 %llx, x1 %llx)", (ull)off, describe(target).c_str(),
          (ull)target, (ull)cpu.x[0], (ull)cpu.x[1]);
    return false;
  }
  return false;
}

bool trace_frame_call(CPU& cpu, u64 target) {
  static const FrameSites sites{game::kFrameCallbackSites, std::size(game::kFrameCallbackSites),
                                game::kFrameChildSites, std::size(game::kFrameChildSites)};
  const LoadedModule* main = g_fast_count ? module_at(g_fast[0].base) : nullptr;
  if (!main || std::strcmp(main->info->name, "main") != 0) return false;
  return trace_frame_call(cpu, target, main->base, sites);
}

}  // namespace nx
