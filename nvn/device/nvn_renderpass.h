// Render-pass objects, for devices that draw through them instead of dynamic rendering.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

// Whether pipelines and passes use render-pass objects.
bool render_pass_objects();
// A render pass compatible with the attachments' formats (VkFormat values).
VkRenderPass compatible_render_pass(u32 color_count, const u32* color_formats, u32 depth_format);

}  // namespace nx::nvn
