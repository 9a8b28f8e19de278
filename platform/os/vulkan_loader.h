// The Vulkan loader and the window's surface: the only host-specific parts of Vulkan bring-up.
#pragma once
#include <cstdint>

#include <vulkan/vulkan_core.h>

namespace nx::plat {

// The loader's vkGetInstanceProcAddr, or null when the loader or the export is missing.
PFN_vkGetInstanceProcAddr vulkan_get_instance_proc_addr();
// The instance extension a surface on this host needs.
const char* vulkan_surface_extension();
// Makes a surface for `window` (the game window) through get_proc; writes the handle
// (or the null handle) to surface_out and returns the call's result.
VkResult vulkan_create_surface(VkInstance instance, void* window, std::uint64_t* surface_out,
                               PFN_vkGetInstanceProcAddr get_proc);

}  // namespace nx::plat
