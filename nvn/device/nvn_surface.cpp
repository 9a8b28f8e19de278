/*
 * Creates the game window and its Vulkan surface, and picks the swapchain format and colour space
 * from the entries the surface offers. make_surface first destroys any previous surface and
 * window, records the platform window generation, and stores its choice in globals that the
 * accessors return.
 */
#include "nvn/device/nvn_surface.h"

#include <vector>

#include "nvn/device/nvn_vk.h"
#include "platform/os/window/game_window.h"
#include "platform/os/vulkan_loader.h"
#include "runtime/log.h"
#include "runtime/types.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {
void* g_window = nullptr;
u64 g_window_gen = 0;
VkSurfaceKHR g_surface = VK_NULL_HANDLE;
// Defaults until make_surface chooses; an empty offered list also yields these.
VkFormat g_sc_format = VK_FORMAT_B8G8R8A8_UNORM;
VkColorSpaceKHR g_sc_color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
}  // namespace

VkSurfaceFormatKHR choose_surface_format(const std::vector<VkSurfaceFormatKHR>& offered) {
  if (offered.empty()) return {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  // Preference goes by format only: the first entry with the wanted format is taken, whatever its
  // colour space.
  for (VkFormat want : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM})
    for (const auto& f : offered)
      if (f.format == want) return f;
  return offered[0];
}

bool make_surface() {
  // The old surface is destroyed before the window it was made on is released.
  if (g_surface) p_vkDestroySurfaceKHR(vk_instance(), g_surface, nullptr);
  if (g_window) plat::release_window(g_window);
  g_surface = VK_NULL_HANDLE;
  g_window = plat::create_window();
  g_window_gen = plat::window_generation();
  u64 handle = 0;
  VkResult r = plat::vulkan_create_surface(vk_instance(), g_window, &handle, vk_gipa());
  // On failure the new window is kept and g_surface stays null.
  if (vk_failed(r, "surface")) return false;
  g_surface = reinterpret_cast<VkSurfaceKHR>(handle);
  u32 count = 0;
  p_vkGetPhysicalDeviceSurfaceFormatsKHR(vk_physical(), g_surface, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  if (count) p_vkGetPhysicalDeviceSurfaceFormatsKHR(vk_physical(), g_surface, &count, formats.data());
  // Keeps only the entries the second query actually wrote.
  formats.resize(count);
  // The swapchain takes the chosen entry's colour space: a pair the surface never
  // offered is not valid for it.
  const VkSurfaceFormatKHR chosen = choose_surface_format(formats);
  g_sc_format = chosen.format;
  g_sc_color_space = chosen.colorSpace;
  log("nvn/vk: surface: %u formats offered, swapchain format %d", count, int(g_sc_format));
  return true;
}

VkSurfaceKHR vk_surface() { return g_surface; }
VkFormat swapchain_format() { return g_sc_format; }
VkColorSpaceKHR swapchain_color_space() { return g_sc_color_space; }
u64 surface_window_generation() { return g_window_gen; }

}  // namespace nx::nvn
