/*
 * Draws frames with no guest picture, only a cleared background with the overlay on top, straight
 * onto the game's swapchain. present_ui_frame takes the GPU lock, brings Vulkan up and draws one
 * such frame. prep_progress forwards warm-up progress and, throttled, draws one too. Both go
 * through present_overlay_frame, which acquires an image, clears it, records the overlay, submits
 * and presents, and makes the swapchain again when it is missing or out of date.
 */
#include "nvn/device/nvn_ui_frame.h"

#include <mutex>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_present.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_surface.h"
#include "nvn/device/nvn_swapchain.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/nvn_debug.h"
#include "nvn/resources/nvn_image.h"
#include "overlay/overlay.h"
#include "overlay/overlay_vk.h"
#include "platform/os/window/game_window.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

void present_overlay_frame() {
  static const bool headless_present = plat::env_flag("NX_HEADLESS_PRESENT");
  static const u64 dump_every = [] {
    auto v = plat::env("NX_DUMP_PREP");
    return v ? u64(std::strtoull(v->c_str(), nullptr, 10)) : 0ull;
  }();
  static u64 shown = 0;
  // Headless runs without NX_HEADLESS_PRESENT, minimized windows and a swapchain that cannot be
  // made all skip the frame before any image is acquired.
  if (plat::headless() && !headless_present) return;
  if (plat::window_minimized()) return;
  if (!swapchain() && !make_swapchain()) return;

  u32 index = 0;
  VkSemaphore acquired = acquire_semaphore();
  if (!acquire_image(acquired, "vkAcquireNextImageKHR (compile screen)", index)) return;
  if (!begin(false)) {
    // The acquired image can never be shown: release it with the swapchain.
    drop_acquired(acquired);
    return;
  }
  VkCommandBuffer cb = sync_cb();
  GpuImage record;
  record.image = swapchain_images()[index];
  record.format = swapchain_format();
  record.width = swapchain_extent().width;
  record.height = swapchain_extent().height;
  // UNDEFINED discards the image's old contents, which is fine because the whole image is cleared
  // next.
  record.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  transition(cb, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkClearColorValue colour{{0.035f, 0.024f, 0.07f, 1.0f}};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cb, record.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
  transition(cb, record, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  overlay::record(cb, index, swapchain_images(), swapchain_format(), swapchain_extent());
  shown += 1;
  bool dump = false;
  // NX_DUMP_PREP=30 dumps shown frames 30, 60, 90 and so on; unset or 0 never dumps. The image
  // must also have been made with transfer-source usage.
  if (dump_every != 0 && dump_presented() && (swapchain_usage() & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) &&
      shown % dump_every == 0) {
    transition(cb, record, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    dump = frame_dump_record(cb, record);
    transition(cb, record, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  }
  const VkSemaphore signal = rendered_semaphore(index);
  if (!submit_present(acquired, signal, dump)) {
    // Nothing waited on the acquire: the image is released with the swapchain.
    drop_acquired(acquired);
    return;
  }
  // Reached only once the submit went through.
  if (dump) frame_dump_write(record, shown + 900000);
  const VkResult r = queue_present(signal, index);
  // An out-of-date present makes the swapchain again now, so the next frame can acquire from it.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) make_swapchain();
}

}  // namespace

// drain_objects runs even when the overlay is off. True means the overlay is on and Vulkan is up,
// even when the frame itself was skipped.
bool present_ui_frame() {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  drain_objects();
  if (!overlay::enabled() || !init()) return false;
  present_overlay_frame();
  return true;
}

void prep_progress(u64 done, u64 total, bool active, int phase) {
  static u64 last = 0;
  plat::shader_compile_progress(done, total, active);
  overlay::shader_progress(done, total, active, phase);
  if (!active || !overlay::enabled() || !vk_device()) return;
  const u64 now = plat::monotonic_ns();
  // The first call (last is 0) always draws. After that, a frame 20 ms after the previous one is
  // skipped and one 40 ms after is drawn. The vk_device check above, rather than init, means
  // progress never brings Vulkan up.
  if (last != 0 && now - last < 33'000'000ull) return;
  last = now;
  present_overlay_frame();
}

}  // namespace nx::nvn
