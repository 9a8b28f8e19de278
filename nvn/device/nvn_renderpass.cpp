#include "nvn/device/nvn_renderpass.h"

namespace nx::nvn {

// Every device here renders dynamically.
bool render_pass_objects() { return false; }
VkRenderPass compatible_render_pass(u32, const u32*, u32) { return VK_NULL_HANDLE; }

}  // namespace nx::nvn
