// The swapchain on the game window's surface: its format, image count, present mode
// per VSync setting, pre-transform and composite alpha, and when it is made again.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

// Destroys any swapchain and makes a new one; false when none could be made.
bool make_swapchain();
// Waits for the GPU, releases what depends on the swapchain images and destroys the
// swapchain (nothing when there is none).
void swapchain_teardown();

// The VSync mode in force: NX_VSYNC (or NX_FIFO) when set, else the settings' mode.
int vsync_mode();
// NX_VSYNC's forced mode (-1 for none): "on" 0, "fast" 1, "adaptive" 2, "off" 3
// (exact, case-sensitive); unset with NX_FIFO set: 0.
int forced_vsync(const std::optional<std::string>& vsync, bool fifo_set);
// NX_DUMP_PRESENTED is set: swapchain images are made readable.
bool dump_presented();

// The present mode a VSync mode gets from the offered ones.
VkPresentModeKHR present_mode_for(int vsync, const std::vector<VkPresentModeKHR>& offered);
const char* present_mode_name(VkPresentModeKHR mode);
// max(minImageCount, 3), then at most maxImageCount when that is not 0.
u32 swapchain_image_count(const VkSurfaceCapabilitiesKHR& caps);
// First supported of OPAQUE, INHERIT, PRE_MULTIPLIED, POST_MULTIPLIED; OPAQUE for none.
VkCompositeAlphaFlagBitsKHR composite_alpha_for(VkCompositeAlphaFlagsKHR supported);
// The extent clamped per axis into the surface's [min, max] image extent (a zero max
// leaves the axis unbounded above).
VkExtent2D clamp_extent(VkExtent2D extent, const VkSurfaceCapabilitiesKHR& caps);

VkSwapchainKHR swapchain();
const std::vector<VkImage>& swapchain_images();
VkExtent2D swapchain_extent();
// The surface's current extent as reported when the swapchain was made.
VkExtent2D swapchain_current();
VkSurfaceTransformFlagBitsKHR swapchain_transform();
VkImageUsageFlags swapchain_usage();
// The VSync mode the swapchain was made for (-1 before one was made).
int swapchain_vsync();

}  // namespace nx::nvn
