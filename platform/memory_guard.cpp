// The memory guard: four times a second it reads the process's private bytes, reports
// every 30 s, and above the cleanup threshold asks the GPU layer to release its cache
// of reusable images. A point for cleaning up, never a cap: it cannot stop the game.
#include "platform/memory_guard.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvn/resources/image_memory.h"
#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/log.h"

namespace nx::plat {

namespace {

constexpr std::uint64_t kGB = std::uint64_t(1) << 30;
constexpr double kGBf = double(kGB);
constexpr std::uint64_t kPollNs = 250'000'000;
constexpr std::uint64_t kReportEvery = 120;  // polls: 30 s

// Written by the settings code on the main or window thread, read by the guard.
std::atomic<std::uint64_t> g_limit_bytes{8 * kGB};

void guard_thread(void*) {
  MemoryGuardState state;
  for (;;) {
    sleep_ns(kPollNs);
    memguard_poll(state, private_bytes(), memory_limit_bytes());
  }
}

}  // namespace

void set_memory_limit_gb(double gb) {
  if (std::isnan(gb)) gb = 8.0;
  g_limit_bytes.store(std::uint64_t(std::clamp(gb, 2.0, 32.0) * kGBf), std::memory_order_relaxed);
}

std::uint64_t memory_limit_bytes() { return g_limit_bytes.load(std::memory_order_relaxed); }

std::uint64_t private_bytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  std::uint64_t total = 0;
  bool found = false;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "RssAnon: %llu kB", &kb) == 1 || std::sscanf(line, "VmSwap: %llu kB", &kb) == 1) {
      total += kb * 1024;
      found = true;
    }
  }
  std::fclose(f);
  return found ? total : 0;
}

MemoryGuardStep memguard_step(MemoryGuardState& st, std::uint64_t private_now, std::uint64_t threshold) {
  MemoryGuardStep step;
  ++st.poll;
  st.peak = std::max(st.peak, private_now);
  step.report = st.poll % kReportEvery == 0;
  if (private_now <= threshold * 9 / 10) st.trimmed = false;
  step.trim = private_now > threshold && (!st.trimmed || step.report);
  if (step.trim) st.trimmed = true;
  return step;
}

MemoryGuardStep memguard_poll(MemoryGuardState& st, std::uint64_t private_now, std::uint64_t threshold) {
  MemoryGuardStep step = memguard_step(st, private_now, threshold);
  if (step.report) {
    nx::nvn::ImageMemoryStats img = nx::nvn::gpu_image_memory_stats();
    char tail[96];
    if (img.shared_live_bytes > 0)
      std::snprintf(tail, sizeof tail, "%llu live, %.2f GB in shared RAM)", (unsigned long long)img.live_count,
                    double(img.shared_live_bytes) / kGBf);
    else
      std::snprintf(tail, sizeof tail, "%llu live)", (unsigned long long)img.live_count);
    nx::log("memory: %.2f GB (peak %.2f GB, cleanup threshold %.1f GB); guest heap %.2f GB; Vulkan images %.2f GB "
            "(peak %.2f GB, %s",
            double(private_now) / kGBf, double(st.peak) / kGBf, double(threshold) / kGBf,
            double(nx::heap_size()) / kGBf, double(img.live_bytes) / kGBf, double(img.peak_bytes) / kGBf, tail);
  }
  if (step.trim) {
    std::uint64_t released = nx::nvn::trim_reusable_image_cache();
    nx::log("memory: %.2f GB passed the %.1f GB cleanup threshold; requested release of %.1f MiB from the reusable "
            "Vulkan image cache; game continues (this is not a hard cap)",
            double(private_now) / kGBf, double(threshold) / kGBf, double(released) / double(1 << 20));
  }
  return step;
}

void start_memory_guard() {
  if (std::optional<std::string> v = env("NX_MEM_LIMIT_GB")) {
    // Text that is no number counts as 0, and a value not above 0 as the default.
    double gb = std::strtod(v->c_str(), nullptr);
    if (!(gb > 0)) gb = 8;
    set_memory_limit_gb(gb);
  }
  nx::log("memory: cleanup threshold %.1f GB (NX_MEM_LIMIT_GB); crossing it will not close the game",
          double(memory_limit_bytes()) / kGBf);
  if (ThreadHandle t = start_thread(guard_thread, nullptr, 0)) close_thread(t);
}

std::uint64_t memguard_overlap_ns(std::uint64_t, std::uint64_t) { return 0; }

}  // namespace nx::plat
