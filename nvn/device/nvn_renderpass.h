// Render-pass objects, for runs that draw through them instead of dynamic rendering
// (NX_RENDER_PASS_OBJECTS=1): render passes by formats and load operations, framebuffers
// by compatible pass, views and extent. Used under the GPU lock only.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

// Whether pipelines and passes use render-pass objects.
bool render_pass_objects();
// The format of a colour slot without an attachment in pipelines.
VkFormat unused_slot_format();
// The pass pipelines are made against: these formats (VkFormat values), no load
// operations given. Null when it could not be made.
VkRenderPass compatible_render_pass(u32 color_count, const u32* color_formats, u32 depth_format);
// Begins a pass equivalent to the dynamic-rendering description given; false (nothing
// begun) when its render pass or framebuffer could not be made.
bool begin_render_pass(VkCommandBuffer cb, u32 count, const VkFormat* formats, const VkRenderingAttachmentInfo* colour,
                       VkFormat depth_format, const VkRenderingAttachmentInfo& depth,
                       const VkRenderingAttachmentInfo& stencil, VkExtent2D extent);
// Destroys every cached framebuffer that uses `view`; called before the view is destroyed.
void forget_framebuffers(VkImageView view);
// The period report.
void render_pass_log();

}  // namespace nx::nvn
