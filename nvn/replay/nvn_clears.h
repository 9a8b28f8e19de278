// Guest clears: deferred into the load operations of the next pass on their targets,
// or done at once inside the pass, through a channel mask, or outside any pass.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_cmd.h"
#include "runtime/types.h"

namespace nx::nvn {

struct Targets;
struct GpuImage;

void draw_clear(VkCommandBuffer cb, const Targets& targets, const Cmd& cmd);
// Folds pending clears into the attachments of a pass about to begin on the targets;
// the attachments cleared (bit i colour i, 0x100 depth-stencil).
u32 clears_apply(const Targets& targets, VkRenderingAttachmentInfo colour[8], VkRenderingAttachmentInfo& depth,
                 VkRenderingAttachmentInfo& stencil);
// Clears are pending that a pass on these targets cannot take.
bool clears_pending_other(const Targets& targets);
bool clears_pending_image(const GpuImage* image);
void clears_flush(VkCommandBuffer cb);
void clears_begin_submit();
void clears_log();
// A channel-masked clear drawn into the open pass; false when it cannot be drawn.
bool mask_clear(VkCommandBuffer cb, const Targets& targets, u32 slot, u32 channels, const float colour[4],
                const VkRect2D& rect);

}  // namespace nx::nvn
