/*
 * Runs queued jobs in FIFO order on one detached worker thread, which the first janitor_run
 * starts. janitor_wait blocks a caller until a job sets an atomic flag, spinning briefly before
 * waiting on done_cv, which the worker signals after each job. At process exit, drain_at_exit
 * waits until the queue is empty and the worker idle, then closes the queue so later jobs run on
 * the caller. The second half is a timestamp profiler: per-slot query pools record two timestamps
 * per part, are read back when a slot retires, and are summed until gpu_busy_log prints and resets
 * the totals.
 */
#include "nvn/device/nvn_janitor.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "nvn/device/gpu_timestamps.h"
#include "nvn/device/nvn_vk.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

// Never destroyed: the detached thread still waits on them while the process exits.
struct Janitor {
  std::mutex lock;
  std::condition_variable cv;
  std::condition_variable done_cv;
  std::deque<std::function<void()>> jobs;
  bool started = false;
  bool running = false;  // a job is out of the queue and not finished
  bool closed = false;   // the process is exiting: jobs run on the caller
};
// Allocated and never freed, so static destructors at exit cannot destroy the mutex and condition
// variables the worker still waits on.
Janitor& g_janitor = *new Janitor;
std::mutex& g_lock = g_janitor.lock;
std::condition_variable& g_cv = g_janitor.cv;
std::condition_variable& g_done_cv = g_janitor.done_cv;
std::deque<std::function<void()>>& g_jobs = g_janitor.jobs;
bool& g_started = g_janitor.started;
bool& g_running = g_janitor.running;
bool& g_closed = g_janitor.closed;

void worker(void*) {
  plat::set_thread_name("nvn janitor");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(g_lock);
      g_cv.wait(lock, [] { return !g_jobs.empty(); });
      job = std::move(g_jobs.front());
      g_jobs.pop_front();
      // The job is popped and marked running under one lock, so drain_at_exit never sees an empty
      // queue while a job is still between pop and finish.
      g_running = true;
    }
    job();
    // A waiter that tested its flag under the lock cannot miss this wake-up.
    {
      std::lock_guard<std::mutex> lock(g_lock);
      g_running = false;
    }
    // notify_all, because janitor_wait callers and drain_at_exit may be waiting on the same
    // variable for different conditions.
    g_done_cv.notify_all();
  }
}

// Jobs call into the Vulkan loader, layers and driver, whose statics exit destroys
// after this runs (they were loaded before the thread started): the detached thread
// must be idle by then.
void drain_at_exit() {
  std::unique_lock<std::mutex> lock(g_lock);
  g_done_cv.wait(lock, [] { return g_jobs.empty() && !g_running; });
  g_closed = true;
}

// One pool per slot 0-7, each holding 16 timestamps: a begin and an end for each of up to 8 parts.
VkQueryPool g_pools[8] = {};
double g_period_ns = 1.0;
bool g_period_read = false;
double g_busy_ns = 0;
u64 g_parts = 0;
double g_span_ns = 0;
u64 g_not_ready = 0;

unsigned long long read_number(const char* path) {
  FILE* f = plat::fopen_utf8(path, "rb");
  if (!f) return 0;
  unsigned long long v = 0;
  if (std::fscanf(f, "%llu", &v) != 1) v = 0;
  std::fclose(f);
  return v;
}

}  // namespace

bool janitor_on() {
  static const bool on = plat::env("NX_JANITOR").value_or("x")[0] != '0';
  return on;
}

// After exit has closed the queue, or when the thread cannot start, the job runs at once on the
// caller. The handle is closed right after start, leaving the thread detached. notify_one is
// called after unlocking so the woken worker can take the lock immediately.
void janitor_run(std::function<void()> job) {
  {
    std::unique_lock<std::mutex> lock(g_lock);
    if (g_closed) {
      lock.unlock();
      job();
      return;
    }
    if (!g_started) {
      plat::ThreadHandle t = plat::start_thread(worker, nullptr, 0);
      if (!t) {
        log("nvn/vk: the janitor thread could not start: pools are reset here");
        job();
        return;
      }
      g_started = true;
      plat::close_thread(t);
      std::atexit(drain_at_exit);
    }
    g_jobs.push_back(std::move(job));
  }
  g_cv.notify_one();
}

void janitor_wait(const std::atomic<bool>& flag) {
  // Up to 200 yields cover short jobs without taking the lock. After that, the wait re-tests the
  // flag on each job completion.
  for (int i = 0; i < 200; ++i) {
    if (flag.load(std::memory_order_acquire)) return;
    plat::yield();
  }
  std::unique_lock<std::mutex> lock(g_lock);
  g_done_cv.wait(lock, [&] { return flag.load(std::memory_order_acquire); });
}

bool gpu_busy_on() {
  static const bool on = [] {
    auto v = plat::env("NX_GPU_PROFILE");
    return v && std::atoi(v->c_str()) == 3;
  }();
  return on;
}

// Creates the slot's pool on first use and reads the timestamp period once. The two queries are
// reset in the command buffer before the begin stamp at 2*part, because a query must be reset
// before it is written again.
void gpu_busy_part_begin(u32 slot, u32 part, VkCommandBuffer cb) {
  if (slot > 7 || part > 7 || !gpu_busy_on()) return;
  if (!g_pools[slot]) {
    VkQueryPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = 16;
    if (p_vkCreateQueryPool(vk_device(), &info, nullptr, &g_pools[slot]) != VK_SUCCESS) {
      g_pools[slot] = VK_NULL_HANDLE;
      return;
    }
    if (!g_period_read) {
      g_period_read = true;
      VkPhysicalDeviceProperties p{};
      p_vkGetPhysicalDeviceProperties(vk_physical(), &p);
      g_period_ns = p.limits.timestampPeriod;
      log("gpu busy: timestamps on (NX_GPU_PROFILE=3), period %.2f ns", g_period_ns);
    }
  }
  p_vkCmdResetQueryPool(cb, g_pools[slot], 2 * part, 2);
  p_vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, g_pools[slot], 2 * part);
}

void gpu_busy_part_end(u32 slot, u32 part, VkCommandBuffer cb) {
  if (slot > 7 || part > 7 || !gpu_busy_on() || !g_pools[slot]) return;
  p_vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, g_pools[slot], 2 * part + 1);
}

// queued is a bit mask of the parts stamped in this slot. Without a wait flag, a part whose
// results are not yet available is counted in g_not_ready and skipped. Busy time sums each part's
// own duration, while span runs from the earliest begin to the latest end. With parts 0 and 1
// stamped, gaps between them count in span but not in busy time.
void gpu_busy_retired(u32 slot, u32 queued) {
  if (!gpu_busy_on() || slot > 7 || !queued || !g_pools[slot]) return;
  u64 first = ~0ull, last = 0;
  for (u32 j = 0; j < 8; ++j) {
    if (!(queued >> j & 1)) continue;
    u64 t[2] = {};
    VkResult r = p_vkGetQueryPoolResults(vk_device(), g_pools[slot], 2 * j, 2, sizeof t, t, 8,
                                         VK_QUERY_RESULT_64_BIT);
    if (r != VK_SUCCESS) {
      ++g_not_ready;
      continue;
    }
    ++g_parts;
    g_busy_ns += double(timestamp_ticks(t[0], t[1], timestamp_valid_bits())) * g_period_ns;
    if (t[0] < first) first = t[0];
    if (t[1] > last) last = t[1];
  }
  if (first < last) g_span_ns += double(timestamp_ticks(first, last, timestamp_valid_bits())) * g_period_ns;
}

// Prints per-frame averages, then clears the totals so each log covers only the frames since the
// previous one. read_number returns 0 for a missing file.
void gpu_busy_log(u64 frames) {
  if (!frames || !gpu_busy_on()) return;
  // The clock and busy files of a mobile GPU driver; absent on this host, so 0.
  const unsigned long long clock = read_number("/sys/class/kgsl/kgsl-3d0/gpuclk");
  const unsigned long long busy = read_number("/sys/class/kgsl/kgsl-3d0/gpu_busy_percentage");
  log("gpu busy: %.2f ms/frame (%.1f parts/frame), span %.2f ms/frame, %llu not ready; clock %llu MHz, busy %llu%%",
      g_busy_ns / 1e6 / double(frames), double(g_parts) / double(frames), g_span_ns / 1e6 / double(frames),
      (unsigned long long)g_not_ready, clock / 1000000ull, busy);
  g_busy_ns = 0;
  g_parts = 0;
  g_span_ns = 0;
  g_not_ready = 0;
}

}  // namespace nx::nvn
