// The overlay records nothing over the frame until it draws.
#include "overlay/overlay_vk.h"

namespace nx::overlay {

bool record(VkCommandBuffer, std::uint32_t, const std::vector<VkImage>&, VkFormat, VkExtent2D) { return false; }
void release() {}
void shader_progress(std::uint64_t, std::uint64_t, bool, int) {}

}  // namespace nx::overlay
