/*
 * Presents one guest texture per call on the window's swapchain, or takes the headless path when
 * there is no window. gpu_present holds the GPU lock throughout. It first remakes the surface or
 * swapchain when the window, VSync mode or size has changed, then acquires an image and records
 * one route to it (present pass, else FXAA/FSR or a blit), the overlay and an optional frame dump,
 * then submits and queues the present. After a successful acquire, every exit either presents or
 * calls drop_acquired. PresentTimer adds into the g_timing accumulators, which log_timing prints
 * and clears every 60 presents.
 */
#include "nvn/device/nvn_present.h"

#include <cmath>
#include <mutex>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_fsr.h"
#include "nvn/device/nvn_fxaa.h"
#include "nvn/device/nvn_present_pass.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_surface.h"
#include "nvn/device/nvn_swapchain.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_pacing.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_pipeline_stats.h"
#include "overlay/overlay_vk.h"
#include "platform/os/window/game_window.h"
#include "platform/os/plat.h"
#include "platform/os/window/window_size.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

// The flag is read once on the first call and then holds for the life of the process;
// rendered_semaphore consults it only on the synchronous path.
bool shared_semaphore() {
  static const bool on = plat::env_flag("NX_SHARED_PRESENT_SEMAPHORE");
  return on;
}

// Only the time beyond pacing goes into g_timing[5], the present column of log_timing: start 1000
// ns, pacing 300 ns and now 1500 ns adds 200. When now is not past start + pacing nothing is
// added, so the unsigned subtraction cannot wrap.
void add_present_time(u64 start, u64 pacing) {
  const u64 now = plat::monotonic_ns();
  if (now > start + pacing) g_timing[5] += now - start - pacing;
}

// Statistics every present: draw statistics, timing, GPU profile, zero draws.
void periodic_stats(u64 n, bool timing_line) {
  // Queried on every call, unlike the cached flag in shared_semaphore.
  const bool draw_stats = plat::env_flag("NX_DRAW_STATS");
  // Draw statistics are logged at presents 60, 120, 180 and 240, then every 300 (300, 600, ...).
  // Callers pre-increment their counter, so n is never 0.
  if (draw_stats && ((n < 300 && n % 60 == 0) || n % 300 == 0)) draw_log_stats();
  // The timing and GPU profile lines cover windows of 60 presents, the same count log_timing
  // divides by.
  if (n % 60 == 0) {
    if (timing_line) log_timing(n);
    gpu_profile_log(60);
  }
  if (draw_stats && n % 300 == 0) zero_draws_log();
}

// Not every driver reports a resized window as out of date or suboptimal: the window's
// own size is compared with the extent the swapchain was made for, and the surface
// asked only when they differ.
bool window_resized() {
  // The window size is compared first so that the driver's surface query runs only on a mismatch.
  u32 w = 0, h = 0;
  plat::window_size(w, h);
  const VkExtent2D made = swapchain_current();
  // A recorded width of 0xFFFFFFFF, or a window that matches the swapchain, reports no resize.
  if (made.width == 0xFFFFFFFFu || (w == made.width && h == made.height)) return false;
  VkSurfaceCapabilitiesKHR caps{};
  p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk_physical(), vk_surface(), &caps);
  // A resize counts only when the surface extent also differs from the swapchain's, so a window
  // size that moved while the surface did not returns false.
  return caps.currentExtent.width != made.width || caps.currentExtent.height != made.height;
}

// The swapchain image is given UNDEFINED as its current layout, so the first transition treats its
// earlier contents as discardable; no width or height is set here.
GpuImage swapchain_record(u32 index) {
  GpuImage r;
  r.image = swapchain_images()[index];
  r.format = swapchain_format();
  r.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  r.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  r.mutable_format = 0;
  return r;
}

}  // namespace

// The batch has no command buffers and no fence, so consuming the wait on `acquired` is its only
// effect.
void drop_acquired(VkSemaphore acquired) {
  const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &acquired;
  info.pWaitDstStageMask = &stage;
  VkResult r = p_vkQueueSubmit(vk_queue(), 1, &info, VK_NULL_HANDLE);
  // Only a lost device is reported; in every case the swapchain is made again afterwards.
  if (r == VK_ERROR_DEVICE_LOST) gpu_hung("vkQueueSubmit");
  make_swapchain();
}

// On the async path, queuing is detected by the recording serial moving: if frame_submit leaves it
// unchanged, nothing was queued. The sync path relies on end_and_wait's result.
bool submit_present(VkSemaphore acquired, VkSemaphore signal, bool read_back) {
  if (async_gpu()) {
    const u64 before = frame_recording_serial();
    frame_submit(acquired, signal, {}, read_back);
    return frame_recording_serial() != before;
  }
  return end_and_wait(acquired, signal);
}

VkSemaphore acquire_semaphore() { return async_gpu() ? frame_acquire_semaphore() : sync_acquired(); }

bool acquire_image(VkSemaphore acquired, const char* what, u32& index) {
  // A timeout of ~0ull waits without limit, and no fence is passed, so only the semaphore orders
  // later GPU work after the acquire.
  const VkResult r = p_vkAcquireNextImageKHR(vk_device(), swapchain(), ~0ull, acquired, VK_NULL_HANDLE, &index);
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    make_swapchain();
    return false;
  }
  return !vk_failed(r, what);
}

VkSemaphore rendered_semaphore(u32 index) {
  // The single shared semaphore is used only on the synchronous path with
  // NX_SHARED_PRESENT_SEMAPHORE set; otherwise frame_rendered_semaphore picks one by image index.
  return !async_gpu() && shared_semaphore() ? sync_rendered() : frame_rendered_semaphore(index);
}

VkResult queue_present(VkSemaphore signal, u32 index) {
  // The swapchain handle is copied into a local so that its address can go into the present info.
  VkSwapchainKHR chain = swapchain();
  VkPresentInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &signal;
  info.swapchainCount = 1;
  info.pSwapchains = &chain;
  info.pImageIndices = &index;
  return p_vkQueuePresentKHR(vk_queue(), &info);
}

// The start time is taken at construction.
PresentTimer::PresentTimer() : start_(plat::monotonic_ns()) {}
// The destructor subtracts whatever pacing the caller stored, so pacing must be assigned before
// the timer leaves scope for it to be excluded.
PresentTimer::~PresentTimer() { add_present_time(start_, pacing); }

// Scales the guest-space crop to host pixels. With host 1920x1080, guest 1280x720 and crop
// {0,0,640,360}, sx = sy = 1.5 and the rectangle runs from (0,0) to (960,540).
void blit_source_rect(u32 w, u32 h, u32 gw, u32 gh, const s32* crop, VkOffset3D out[2]) {
  out[0] = {0, 0, 0};
  out[1] = {s32(w), s32(h), 1};
  // A missing, empty, out-of-range or negative crop keeps the whole image set just above.
  if (!crop || crop[2] <= 0 || crop[3] <= 0) return;
  // The sums are done in s64 so that a large offset plus size cannot overflow s32 before the
  // comparison.
  if (s64(crop[0]) + crop[2] > s64(gw) || s64(crop[1]) + crop[3] > s64(gh)) return;
  if (crop[0] < 0 || crop[1] < 0) return;
  const float sx = float(w) / float(gw), sy = float(h) / float(gh);
  out[0] = {s32(std::lround(sx * float(crop[0]))), s32(std::lround(sy * float(crop[1]))), 0};
  out[1] = {s32(std::lround(sx * float(crop[0] + crop[2]))), s32(std::lround(sy * float(crop[1] + crop[3]))), 1};
}

void record_blit(VkCommandBuffer cb, GpuImage& source, GpuImage& target, VkExtent2D extent, const s32* crop) {
  // When the guest size is unset the host size stands in, which makes the crop scale 1:1.
  const u32 gw = source.guest_width ? source.guest_width : source.width;
  const u32 gh = source.guest_height ? source.guest_height : source.height;
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstSubresource = blit.srcSubresource;
  blit_source_rect(source.width, source.height, gw, gh, crop, blit.srcOffsets);
  // dstOffsets[0] stays zero from value-initialisation, so the source rectangle is stretched over
  // the full extent without keeping its aspect.
  blit.dstOffsets[1] = {s32(extent.width), s32(extent.height), 1};
  p_vkCmdBlitImage(cb, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
}

// The argument is ignored. The fps figure assumes calls come 60 presents apart, so calls 1 s apart
// read as 60 fps; the first call has no earlier time and reports 0.
void log_timing(u64) {
  static u64 last = 0;
  const u64 now = plat::monotonic_ns();
  const double fps = last != 0 && now > last ? 60.0 * 1e9 / double(now - last) : 0.0;
  last = now;
  const double frames = 60.0;
  const u64 busy = g_timing[1] + g_timing[2] + g_timing[3];
  // "Other" is g_timing[4] minus the replay, encode and fence-wait parts, clamped at zero.
  const u64 other = g_timing[4] > busy ? g_timing[4] - busy : 0;
  log("nvn/vk: per frame over %llu: %.1f fps, %.1f submits, replay %.2f ms, submit (encode) %.2f ms, fence wait "
      "%.2f ms, other %.2f ms, present %.2f ms, upload %.2f MB",
      60ull, fps, double(g_timing[0]) / frames, double(g_timing[1]) / 1e6 / frames,
      double(g_timing[2]) / 1e6 / frames, double(g_timing[3]) / 1e6 / frames, double(other) / 1e6 / frames,
      double(g_timing[5]) / 1e6 / frames, double(g_timing[6]) / 1e6 / frames);
  frame_log(60);
  creation_log(60);
  // Every accumulator is zeroed so the next line covers only the next window.
  for (u64& t : g_timing) t = 0;
}

u64 present_headless(u64 handle, u64 frame) {
  // A present counter of its own, separate from gpu_present's, drives the same statistics and dump
  // schedule without a window.
  static u64 presents = 0;
  GpuImage* image = image_of(handle);
  const u64 n = ++presents;
  periodic_stats(n, true);
  frame_sig_flush(n);
  if (frame_dump_due(n, frame)) {
    // An image that was never written (still UNDEFINED) is not dumped, and a failed begin(false)
    // skips the dump.
    if (image && image->layout != VK_IMAGE_LAYOUT_UNDEFINED && begin(false)) {
      VkCommandBuffer cb = sync_cb();
      GpuImage* dumped = image;
      GpuImage* target = present_pass_test_target();
      // With a present test target, the frame is first drawn through the present pass into it
      // (index 0, its single framebuffer) and that target is dumped instead. The pass leaves it in
      // PRESENT_SRC, so the tracked layout is set before the next transition.
      if (target && present_pass_record(cb, *image, nullptr, 0)) {
        target->layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        dumped = target;
      }
      transition(cb, *dumped, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      const bool read_back = frame_dump_record(cb, *dumped);
      bool queued;
      if (async_gpu()) {
        const u64 before = frame_recording_serial();
        frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, read_back);
        queued = frame_recording_serial() != before;
      } else {
        queued = end_and_wait(VK_NULL_HANDLE, VK_NULL_HANDLE);
      }
      // The read-back is written only when the buffer was actually queued.
      if (read_back && queued) frame_dump_write(*dumped, n);
    }
    debug_dump_textures(n);
  }
  // Returns the pacing time, which the caller stores in the timer.
  return pace_present_now();
}

void gpu_present(u64 handle, const s32* crop, u64 frame) {
  plat::perf_hint_thread();
  // The lock is held for the whole present, across every early return.
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  PresentTimer timer;
  drain_objects();
  if (!init()) return;
  prepare_shaders_once();
  // Synchronous mode frees every retired image (bound ~0ull); async with pipelining frees only up
  // to the completed frame.
  if (!async_gpu()) free_retired_images(~0ull);
  else if (pipelined()) free_retired_images(frame_completed());
  if (plat::headless()) {
    timer.pacing = present_headless(handle, frame);
    return;
  }
  // A minimised window skips the swapchain but is still paced.
  if (plat::window_minimized()) {
    timer.pacing = pace_present_now();
    return;
  }
  // A new window invalidates the surface, so the swapchain is torn down before the surface is
  // remade; the swapchain itself is made further down.
  if (plat::window_generation() != surface_window_generation()) {
    swapchain_teardown();
    log("nvn/vk: new window: surface and swapchain re-made");
    if (!make_surface()) return;
  }
  // A VSync change only tears the swapchain down; the check below makes it again.
  if (swapchain() && vsync_mode() != swapchain_vsync()) {
    swapchain_teardown();
    log("nvn/vk: VSync changed: swapchain re-made");
  }
  if (swapchain() && window_resized()) {
    log("nvn/vk: window resized: swapchain re-made");
    make_swapchain();
  }
  // Reached without a swapchain after any teardown above; if making one fails, the frame is
  // skipped.
  if (!swapchain() && !make_swapchain()) return;

  u32 index = 0;
  VkSemaphore acquired = acquire_semaphore();
  if (!acquire_image(acquired, "vkAcquireNextImageKHR", index)) return;
  if (!begin(false)) {
    drop_acquired(acquired);
    return;
  }
  VkCommandBuffer cb = sync_cb();
  GpuImage* image = image_of(handle);
  GpuImage sc = swapchain_record(index);
  // A guest image that was never rendered is cleared to dark grey, so a defined picture is shown.
  if (image && image->layout == VK_IMAGE_LAYOUT_UNDEFINED) {
    transition(cb, *image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue colour{{0.08f, 0.08f, 0.10f, 1.0f}};
    const VkImageSubresourceRange range{image->aspect, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
  }
  GpuImage* source = nullptr;
  bool fsr = false;
  // The present pass writes the swapchain image and leaves it in PRESENT_SRC, so only the tracked
  // layout is updated. Otherwise FXAA may replace the source, FSR may write the swapchain
  // directly, and a blit covers the remaining case.
  if (image && present_pass_record(cb, *image, crop, index)) {
    sc.layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  } else {
    if (image) {
      source = fxaa_record(cb, *image);
      if (!source) source = image;
    }
    if (source) {
      fsr = fsr_record(cb, *source, sc, swapchain_extent(), crop);
      // The source is moved to TRANSFER_SRC only when FSR recorded nothing, because only the blit
      // reads it that way.
      if (!fsr) transition(cb, *source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    }
    transition(cb, sc, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    if (!fsr && source) record_blit(cb, *source, sc, swapchain_extent(), crop);
    // Even with no source at all, the image reaches PRESENT_SRC so it can still be presented.
    transition(cb, sc, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  }
  overlay::record(cb, index, swapchain_images(), swapchain_format(), swapchain_extent());

  static u64 presents = 0;
  // This counter is separate from the headless one.
  const u64 n = ++presents;
  periodic_stats(n, true);
  frame_sig_flush(n);
  const bool due = frame_dump_due(n, frame);
  GpuImage* dumped = image;
  // NX_DUMP_FSR dumps the FXAA/FSR input, or FSR's output when FSR ran. On the present-pass route
  // source is null, so nothing is dumped.
  if (plat::env_flag("NX_DUMP_FSR")) {
    dumped = source;
    if (fsr && fsr_output()) dumped = fsr_output();
  }
  GpuImage sc_copy;
  // Dumping the presented image overrides both choices, and only when the swapchain allows
  // transfer reads. The copy gets the extent as its size because swapchain_record sets none.
  const bool dump_swapchain = dump_presented() && (swapchain_usage() & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  if (dump_swapchain) {
    sc_copy = sc;
    sc_copy.width = swapchain_extent().width;
    sc_copy.height = swapchain_extent().height;
    sc_copy.layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    dumped = &sc_copy;
  }
  bool read_back = false;
  if (due && dumped) {
    transition(cb, *dumped, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    read_back = frame_dump_record(cb, *dumped);
    // The swapchain image goes back to PRESENT_SRC after the read so it can still be presented.
    if (dumped == &sc_copy) transition(cb, sc_copy, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  }

  const VkSemaphore signal = rendered_semaphore(index);
  // A failed submit, or one that queued nothing, drops the acquired image.
  if (!submit_present(acquired, signal, read_back)) {
    drop_acquired(acquired);
    return;
  }
  // The dump is written only after a submission that queued the read-back.
  if (read_back) frame_dump_write(*dumped, n);
  if (due) debug_dump_textures(n);

  // Pacing runs before the present is queued, and the timer excludes it from the present time.
  timer.pacing = pace_present_now();
  const VkResult r = queue_present(signal, index);
  plat::frame_presented();
  // Out of date remakes the swapchain at once. Suboptimal remakes it only when the surface extent
  // changed or, with the present pass on, the transform turned; otherwise the suboptimal swapchain
  // is kept.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    make_swapchain();
  } else if (r == VK_SUBOPTIMAL_KHR) {
    VkSurfaceCapabilitiesKHR caps{};
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk_physical(), vk_surface(), &caps);
    const VkExtent2D was = swapchain_current();
    const bool extent_changed = caps.currentExtent.width != was.width || caps.currentExtent.height != was.height;
    const bool turned = present_pass_wanted() && !present_pass_failed() && caps.currentTransform != swapchain_transform();
    if (extent_changed || turned) make_swapchain();
  } else if (r == VK_ERROR_DEVICE_LOST) {
    gpu_hung("vkQueuePresentKHR");
  }
}

}  // namespace nx::nvn
