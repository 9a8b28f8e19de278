// Presentation of a guest window texture: the swapchain image it goes into, the four
// routes there (present pass, FXAA and FSR 1, FSR 1 alone, a blit), pacing, the
// periodic statistics and frame dumps; and the headless route.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

// Presents the guest texture at `texture`, cropped to {x, y, width, height} at `crop`,
// as the picture of guest frame `frame` (0 when not known); paces the frame and frees
// the objects no replay can still reach. Called by the present job only.
void gpu_present(u64 texture, const s32* crop, u64 frame = 0);
// The present without a window; returns the nanoseconds spent pacing.
u64 present_headless(u64 texture, u64 frame = 0);
// Prints and clears the per-frame timing accumulators.
void log_timing(u64 unused);

// The blit's source rectangle for an image of host size (w, h) and guest size (gw, gh):
// the crop scaled to the host size when it fits inside the guest size, else the whole.
void blit_source_rect(u32 w, u32 h, u32 gw, u32 gh, const s32* crop, VkOffset3D out[2]);

// The steps every frame shown on the swapchain takes (the guest's frames and the UI's).
// The semaphore the next acquire signals.
VkSemaphore acquire_semaphore();
// Acquires the next swapchain image into `index`; false when there is none: the
// swapchain is made again when out of date, a failure is logged under `what`, and a lost
// device stops the process.
bool acquire_image(VkSemaphore acquired, const char* what, u32& index);
// A frame that acquired an image but cannot show it: the acquire's semaphore is waited
// on by an empty batch so it is unsignalled again, and the swapchain, which still holds
// the acquired image, is made again.
void drop_acquired(VkSemaphore acquired);
// The semaphore the frame's submission signals for the present of image `index`.
VkSemaphore rendered_semaphore(u32 index);
// Submits the frame's buffer; false when nothing was queued.
bool submit_present(VkSemaphore acquired, VkSemaphore signal, bool read_back);
// Queues the present of image `index` after `signal`; the driver's answer.
VkResult queue_present(VkSemaphore signal, u32 index);

struct GpuImage;
// The linear blit of the source rectangle onto the whole `extent` of `target` (the
// source in TRANSFER_SRC_OPTIMAL, the target in TRANSFER_DST_OPTIMAL).
void record_blit(VkCommandBuffer cb, GpuImage& source, GpuImage& target, VkExtent2D extent, const s32* crop);

// Adds the present's own time (without pacing) to the present accumulator when it
// leaves scope, also through an exception.
class PresentTimer {
 public:
  PresentTimer();
  ~PresentTimer();
  u64 pacing = 0;

 private:
  u64 start_;
};

}  // namespace nx::nvn
