// The game window's Vulkan surface, made once at bring-up.
#pragma once
#include <vulkan/vulkan_core.h>

namespace nx::nvn {

// (Re)makes the window and its surface and chooses the swapchain format; false with
// the reason logged.
bool make_surface();
VkSurfaceKHR vk_surface();
VkFormat swapchain_format();

}  // namespace nx::nvn
