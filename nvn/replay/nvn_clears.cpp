#include "nvn/replay/nvn_clears.h"

namespace nx::nvn {

// Clears are not recorded yet.
void draw_clear(VkCommandBuffer, const Targets&, const Cmd&) {}
u32 clears_apply(const Targets&, VkRenderingAttachmentInfo*, VkRenderingAttachmentInfo&, VkRenderingAttachmentInfo&) {
  return 0;
}
bool clears_pending_other(const Targets&) { return false; }
bool clears_pending_image(const GpuImage*) { return false; }
void clears_flush(VkCommandBuffer) {}
void clears_begin_submit() {}
void clears_log() {}
bool mask_clear(VkCommandBuffer, const Targets&, u32, u32, const float*, const VkRect2D&) { return false; }

}  // namespace nx::nvn
