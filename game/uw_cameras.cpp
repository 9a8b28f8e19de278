#include "game/uw_cameras.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "game/uw_host_width.h"
#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::nvn {

namespace {

using ull = unsigned long long;

// A camera record: far plane 1000.0, field of view pi/4, then the aspect.
constexpr u32 kFar = 0x447A0000, kFov = 0x3F490FDB, kSixteenNine = 0x3FE38E39;
constexpr u64 kChunk = 64ull << 20;  // naps come between chunks
constexpr u64 kStep = 1ull << 20;    // the heap lock is held for one step at a time
constexpr size_t kMaxCameras = 8192;
constexpr size_t kEnough = 16;

std::mutex g_cam_lock;
// Aspect words; guarded by g_cam_lock. The scan thread runs until the process ends, so
// the list is never destroyed: exit handlers would free it under a scan that finishes.
std::vector<u64>& g_cams = *new std::vector<u64>;
std::atomic<bool> g_cam_rescan_needed{true};   // written under g_cam_lock
std::atomic<u32> g_scans{0};

// Guest words are shared with the game's threads: whole relaxed loads and stores.
u32 load(u64 addr) { return std::atomic_ref<u32>(*reinterpret_cast<u32*>(addr)).load(std::memory_order_relaxed); }
void store(u64 addr, u32 v) { std::atomic_ref<u32>(*reinterpret_cast<u32*>(addr)).store(v, std::memory_order_relaxed); }

u32 target_bits() {
  const float target = uw_factor() * (16.0f / 9.0f);
  u32 bits;
  std::memcpy(&bits, &target, 4);
  return bits;
}

bool camera_rewrite_off() {
  static const bool off = [] {
    const std::optional<std::string> v = plat::env("NX_UW_CAMERA");
    return v && !v->empty() && (*v)[0] == '0';
  }();
  return off;
}

size_t listed_cameras() {
  std::lock_guard<std::mutex> lock(g_cam_lock);
  return g_cams.size();
}

void scan_main(void*) {
  plat::set_thread_name("uw-camscan");
  for (;;) {
    const size_t known = listed_cameras();
    if (known < kEnough || g_cam_rescan_needed.load(std::memory_order_relaxed)) scan_cameras(known);
    plat::sleep_ns(2'000'000'000);
  }
}

}  // namespace

void find_cameras(u64 first, u64 limit, u32 target_bits, std::vector<u64>& out) {
  for (u64 p = first; limit >= 4 && p <= limit - 4; p += 4) {
    if (load(p - 8) != kFar || load(p - 4) != kFov) continue;
    const u32 aspect = load(p);
    if (aspect == kSixteenNine || aspect == target_bits) out.push_back(p);
  }
}

size_t scan_cameras(size_t known) {
  const u64 started = plat::monotonic_ns();
  const u32 target = target_bits();
  std::vector<u64> found;
  const u64 end = kHeapBase + heap_size();
  for (u64 chunk = kHeapBase; end >= kHeapBase + 12 && chunk + 12 <= end; chunk += kChunk) {
    const u64 chunk_end = std::min(chunk + kChunk, end);
    bool shrunk = false;
    for (u64 step = chunk; step < chunk_end && !shrunk; step += kStep) {
      // Under the heap lock the heap's end cannot move below what it reads here, so no
      // page the step reads is decommitted while it reads.
      std::lock_guard<std::mutex> lock(heap_lock());
      const u64 now_end = kHeapBase + heap_size();
      shrunk = now_end < chunk_end && now_end <= step + kStep;
      const u64 limit = std::min({step + kStep, chunk_end, now_end});
      find_cameras(std::max(chunk + 8, step), limit, target, found);
    }
    if (shrunk) break;
    if (known >= kEnough && chunk_end + 12 <= end) plat::sleep_ns(2'000'000);
  }
  size_t listed;
  {
    std::lock_guard<std::mutex> lock(g_cam_lock);
    g_cams.assign(found.begin(), found.begin() + std::min(found.size(), kMaxCameras));
    listed = g_cams.size();
    g_cam_rescan_needed.store(listed < kEnough, std::memory_order_relaxed);
  }
  if (g_scans.fetch_add(1, std::memory_order_relaxed) < 5)
    log("nvn: ultrawide: camera scan %.0f ms, %zu cameras", double(plat::monotonic_ns() - started) / 1e6, listed);
  return listed;
}

void uw_cameras(u64) {
  if (!(uw_factor() > 1.0f) || camera_rewrite_off()) return;
  static const bool started = [] {
    plat::ThreadHandle t = plat::start_thread(scan_main, nullptr, 0);
    if (!t) {
      log("nvn: ultrawide: camera scan thread could not start; cameras keep their aspect");
      return false;
    }
    plat::close_thread(t);
    return true;
  }();
  (void)started;
  const u32 target = target_bits();
  std::lock_guard<std::mutex> cams(g_cam_lock);
  std::lock_guard<std::mutex> heap(heap_lock());
  const u64 end = kHeapBase + heap_size();
  size_t valid = 0;
  for (u64 q : g_cams) {
    if (q < kHeapBase + 8 || q > end || end - q < 4) continue;
    if (load(q - 8) != kFar || load(q - 4) != kFov) continue;
    ++valid;
    if (load(q) == kSixteenNine) store(q, target);
  }
  if (valid < kEnough || valid < g_cams.size()) g_cam_rescan_needed.store(true, std::memory_order_relaxed);
}

}  // namespace nx::nvn
