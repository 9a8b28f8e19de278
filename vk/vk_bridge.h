// What the rest of the guest Vulkan bridge (swapchains, present) asks of its instance
// and surface parts.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::vk::bridge {

// The physical device the guest was shown by its last enumeration; null before one
// found a device and after the guest destroyed its instance.
VkPhysicalDevice physical();

// The current host surface of a bridge surface handle, re-made first when needed (0
// after a failed re-make, and for a surface the guest destroyed); any other value comes
// back unchanged.
u64 host_surface(u64 handle);
// The current host surface after re-making it when needed; 0 for a value that is not
// a bridge handle or when the re-make failed.
u64 refresh_host_surface(u64 handle);
// Destroys the host swapchains made on a bridge surface's host surface before that is
// re-made: a virtual one is re-made at its next acquire, a direct one answers
// VK_ERROR_OUT_OF_DATE_KHR from then on.
void drop_host_swapchains(u64 handle);
// The next bridge handle (surfaces and swapchains draw from one counter).
u64 new_handle();
// Whether `handle` is one the bridge handed out, live or since destroyed: they lie above
// every host address, so no host handle is mistaken for one.
bool is_bridge_handle(u64 handle);
// Whether `handle` is a bridge handle and no longer a live surface.
bool surface_gone(u64 handle);

}  // namespace nx::vk::bridge
