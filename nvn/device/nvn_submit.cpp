/*
 * Replays a guest queue submission into Vulkan commands and queues it, either into frame slots
 * (async mode) or into one synchronous buffer that is waited on through a fence. gpu_submit holds
 * the GPU lock throughout. It installs the deferred-bind snapshot that current_deferred returns,
 * starts a buffer, replays each list and ends rendering, then submits and settles write-backs and
 * profiling. sync_cb is the buffer every step records into; in async mode it is replaced after
 * each list. g_timing totals are built from deltas of frame_times.
 */
#include "nvn/device/nvn_submit.h"

#include <algorithm>
#include <mutex>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_incarnation.h"
#include "nvn/front/nvn_shader_prepare.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

u64 g_timing[7] = {};

namespace {

// Replaced at each gpu_submit and kept until the next one, so it stays valid for the whole replay.
std::shared_ptr<DeferredSnapshot> g_deferred;
// Set before the work runs, so the preparation is attempted at most once whatever its outcome.
bool g_shader_prepare_checked = false;

// Resets the synchronous buffer and begins it for one-time submission; returns false when begin
// fails.
bool begin_sync() {
  VkCommandBuffer cb = sync_cb();
  p_vkResetCommandBuffer(cb, 0);
  VkCommandBufferBeginInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  return !vk_failed(p_vkBeginCommandBuffer(cb, &info), "vkBeginCommandBuffer");
}

}  // namespace

const DeferredSnapshot* current_deferred() { return g_deferred.get(); }

void prepare_shaders_once() {
  if (g_shader_prepare_checked) return;
  g_shader_prepare_checked = true;
  prepare_shader_catalog();
  prepare_recorded_pipelines();
}

// In async mode the frame slot's buffer becomes the current one, and a null buffer means failure.
bool begin(bool counted) {
  if (async_gpu()) {
    sync_cb() = frame_begin(counted);
    return sync_cb() != VK_NULL_HANDLE;
  }
  return begin_sync();
}

// The time from ending the buffer until it is queued adds to frame_times()[0], and the fence wait
// adds to frame_times()[1].
bool end_and_wait(VkSemaphore wait, VkSemaphore signal) {
  VkCommandBuffer cb = sync_cb();
  const u64 start = plat::monotonic_ns();
  p_vkEndCommandBuffer(cb);
  VkFence fence = sync_fence();
  p_vkResetFences(vk_device(), 1, &fence);
  VkResult r = queue_submit_one(cb, wait, signal, fence);
  const u64 queued = plat::monotonic_ns();
  frame_times()[0] += queued - start;
  if (vk_failed(r, "vkQueueSubmit")) return false;
  // A failed wait is tried again within the hang limit; it never counts as completion.
  const u64 limit = gpu_hang_ns();
  for (;;) {
    const u64 spent = plat::monotonic_ns() - queued;
    // Each retry waits only for what is left of the limit, e.g. a 2 s limit with 1.5 s spent gives
    // a 0.5 s timeout, and 0 once the limit is used up.
    r = p_vkWaitForFences(vk_device(), 1, &fence, VK_TRUE, spent < limit ? limit - spent : 0);
    if (r == VK_SUCCESS) break;
    if (r == VK_TIMEOUT) gpu_submit_hung();
    log("nvn/vk: %s failed (%d)", "vkWaitForFences", r);
    // Device loss, or a used-up limit, is reported through gpu_hung.
    if (r == VK_ERROR_DEVICE_LOST || plat::monotonic_ns() - queued >= limit) gpu_hung("vkWaitForFences");
    plat::yield();
  }
  frame_times()[1] += plat::monotonic_ns() - queued;
  return true;
}

void gpu_submit(const std::vector<std::shared_ptr<CmdList>>& lists, std::shared_ptr<DeferredSnapshot> snapshot) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  // Installed under the lock: submissions may come from more than one thread.
  g_deferred = std::move(snapshot);
  u64* times = frame_times();
  const u64 start = plat::monotonic_ns();
  // These snapshots let the replay time leave out queueing and waiting done during replay.
  const u64 queue0 = times[0], wait0 = times[1];
  u64 epoch = 0;
  // The newest epoch among the non-null lists, or 0 when there are none.
  for (const auto& l : lists)
    if (l) epoch = std::max(epoch, l->epoch);
  ReplayScope scope(epoch);
  if (!init()) return;
  prepare_shaders_once();
  if (async_gpu()) {
    // Async mode frees retired images only when pipelined, and then only up to the completed
    // frame. Sync mode has already waited for the previous submission, so every retired image, the
    // descriptor pool and the upload space are reused.
    if (pipelined()) free_retired_images(frame_completed());
    sync_cb() = frame_begin(true);
    if (!sync_cb()) return;
  } else {
    free_retired_images(~0ull);
    if (sync_descriptors()) p_vkResetDescriptorPool(vk_device(), sync_descriptors(), 0);
    sync_upload_used() = 0;
    if (!begin_sync()) return;
  }
  draw_begin_submit();
  gpu_profile_begin(sync_cb());
  zero_draws_begin_submit(sync_cb());
  // Profiling or zero-draw counting disables the split: -1 never equals a list index.
  const s64 split = gpu_profile_on() || zero_draws_on() ? -1 : frame_plan_split(lists);
  const u64 replay_start = plat::monotonic_ns();
  const u64 queue1 = times[0], wait1 = times[1];
  Targets targets{};
  {
    // The guest memory the lists read (pool bytes, deferred binds, compute ranges) stays
    // mapped until they are recorded: an unmap on another thread waits for it.
    MemoryUse use;
    for (size_t i = 0; i < lists.size(); ++i) {
      if (lists[i]) replay_list(sync_cb(), targets, *lists[i], 0);
      // After list `split`, unless it is the last, frame_split replaces frame_cb.
      sync_cb() = s64(i) == split && i + 1 < lists.size() ? frame_split(sync_cb()) : frame_cb(sync_cb());
    }
    draw_end_rendering(sync_cb(), 0);
  }
  g_timing[0] += 1;
  const u64 replay_ns = plat::monotonic_ns() - replay_start;
  const u64 other = (times[0] - queue1) + (times[1] - wait1);
  // The replay time minus the queueing and waiting that built up meanwhile, clamped at 0.
  g_timing[1] += replay_ns > other ? replay_ns - other : 0;
  g_timing[6] += async_gpu() ? frame_upload_used() : sync_upload_used();
  gpu_profile_mark(sync_cb(), "end");
  bool queued = true;
  if (async_gpu()) {
    // Profiling, zero-draw counting and pending debug snapshots need results at once, so the frame
    // is waited for.
    const bool wait_now = gpu_profile_on() || zero_draws_on() || debug_snapshots_pending();
    queued = frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, draw_take_write_backs(), wait_now);
  } else {
    queued = end_and_wait(VK_NULL_HANDLE, VK_NULL_HANDLE);
  }
  // Write-backs of a submission that never ran would copy stale bytes over guest memory.
  draw_end_submit(queued);
  // The query pools still hold the last submission that ran.
  if (queued) {
    gpu_profile_collect();
    zero_draws_collect();
  }
  debug_dump_requested(draw_take_dump_request());
  g_timing[2] += times[0] - queue0;
  g_timing[3] += times[1] - wait0;
  g_timing[4] += plat::monotonic_ns() - start;
}

}  // namespace nx::nvn
