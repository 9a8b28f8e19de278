// The game window's Vulkan surface, made once at bring-up.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

// (Re)makes the window and its surface and chooses the swapchain format; false with
// the reason logged.
bool make_surface();
VkSurfaceKHR vk_surface();
VkFormat swapchain_format();
// The colour space of the offered entry whose format was chosen.
VkColorSpaceKHR swapchain_color_space();
// platform window_generation() when the surface was made.
u64 surface_window_generation();

// B8G8R8A8_UNORM when offered, else R8G8B8A8_UNORM, else the first entry; with its
// colour space (B8G8R8A8_UNORM in SRGB_NONLINEAR for an empty list).
VkSurfaceFormatKHR choose_surface_format(const std::vector<VkSurfaceFormatKHR>& offered);

}  // namespace nx::nvn
