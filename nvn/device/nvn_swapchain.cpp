/*
 * Builds the swapchain for the current surface, choosing its size, transform, present mode, image
 * count and composite alpha from the surface capabilities. make_swapchain always tears down the
 * previous swapchain first, waiting for the GPU and releasing the present pass, overlay, FSR and
 * FXAA resources. When the present pass is wanted, the swapchain takes the surface's current
 * transform and the pass draws into its images. If that pass fails, the swapchain is made again
 * for the blit. The results live in globals read through the accessors at the end.
 */
#include "nvn/device/nvn_swapchain.h"

#include <algorithm>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_fsr.h"
#include "nvn/device/nvn_fxaa.h"
#include "nvn/device/nvn_present_pass.h"
#include "nvn/device/nvn_surface.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/device/present_settings.h"
#include "overlay/overlay_vk.h"
#include "platform/os/plat.h"
#include "platform/os/window/window_size.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {
VkSwapchainKHR g_swapchain = VK_NULL_HANDLE;
std::vector<VkImage> g_sc_images;
VkExtent2D g_sc_extent{0, 0};
VkExtent2D g_sc_current{0, 0};
VkSurfaceTransformFlagBitsKHR g_sc_transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
VkImageUsageFlags g_sc_usage = 0;
// -1 until a swapchain is made, then the vsync mode it was made with.
int g_vsync_made = -1;
}  // namespace

// Maps NX_VSYNC text to a mode: on 0, fast 1, adaptive 2, off 3, and unknown text -1 (not forced).
// Without NX_VSYNC, NX_FIFO forces 0.
int forced_vsync(const std::optional<std::string>& vsync, bool fifo_set) {
  if (!vsync) return fifo_set ? 0 : -1;
  if (*vsync == "on") return 0;
  if (*vsync == "fast") return 1;
  if (*vsync == "adaptive") return 2;
  if (*vsync == "off") return 3;
  return -1;
}

int vsync_mode() {
  // Read once; a forced mode wins over vsync_wanted.
  static const int forced = forced_vsync(plat::env("NX_VSYNC"), plat::env_flag("NX_FIFO"));
  return forced >= 0 ? forced : vsync_wanted();
}

bool dump_presented() {
  static const bool on = plat::env_flag("NX_DUMP_PRESENTED");
  return on;
}

// Every path ends in FIFO, the one mode Vulkan requires every surface to offer. Mode 3 tries
// IMMEDIATE, then MAILBOX; mode 1 tries MAILBOX, then IMMEDIATE; mode 2 tries FIFO_RELAXED.
VkPresentModeKHR present_mode_for(int vsync, const std::vector<VkPresentModeKHR>& offered) {
  auto has = [&](VkPresentModeKHR m) { return std::find(offered.begin(), offered.end(), m) != offered.end(); };
  switch (vsync) {
    case 3:
      if (has(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
      if (has(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
      return VK_PRESENT_MODE_FIFO_KHR;
    case 2:
      return has(VK_PRESENT_MODE_FIFO_RELAXED_KHR) ? VK_PRESENT_MODE_FIFO_RELAXED_KHR : VK_PRESENT_MODE_FIFO_KHR;
    case 1:
      if (has(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
      if (has(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
      return VK_PRESENT_MODE_FIFO_KHR;
    default:
      return VK_PRESENT_MODE_FIFO_KHR;
  }
}

const char* present_mode_name(VkPresentModeKHR mode) {
  switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return "IMMEDIATE";
    case VK_PRESENT_MODE_MAILBOX_KHR: return "MAILBOX";
    case VK_PRESENT_MODE_FIFO_KHR: return "FIFO";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "FIFO_RELAXED";
    default: return "?";
  }
}

// At least three images, capped by the maximum when one is set (0 means none), e.g. min 2 with max
// 0 gives 3, and min 2 with max 2 gives 2.
u32 swapchain_image_count(const VkSurfaceCapabilitiesKHR& caps) {
  u32 n = std::max(caps.minImageCount, 3u);
  if (caps.maxImageCount != 0) n = std::min(n, caps.maxImageCount);
  return n;
}

// Returns the first supported mode in this order, and OPAQUE when none of them is supported.
VkCompositeAlphaFlagBitsKHR composite_alpha_for(VkCompositeAlphaFlagsKHR supported) {
  for (VkCompositeAlphaFlagBitsKHR a :
       {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
        VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR})
    if (supported & a) return a;
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

VkExtent2D clamp_extent(VkExtent2D e, const VkSurfaceCapabilitiesKHR& caps) {
  // Per axis: an extent outside [min, max] is not valid for the surface at all.
  auto axis = [](u32 v, u32 lo, u32 hi) {
    // hi 0 means no maximum. The minimum is applied last, so it wins should it exceed the maximum.
    if (hi != 0) v = std::min(v, hi);
    return std::max(v, lo);
  };
  return {axis(e.width, caps.minImageExtent.width, caps.maxImageExtent.width),
          axis(e.height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

void swapchain_teardown() {
  if (!g_swapchain) return;
  // Waits until no work uses the images before freeing what depends on them, and then the
  // swapchain.
  if (async_gpu()) frame_wait_all();
  p_vkDeviceWaitIdle(vk_device());
  present_pass_release();
  overlay::release();
  fsr_release();
  fxaa_release();
  p_vkDestroySwapchainKHR(vk_device(), g_swapchain, nullptr);
  g_swapchain = VK_NULL_HANDLE;
  g_sc_images.clear();
}

bool make_swapchain() {
  swapchain_teardown();
  VkPhysicalDevice physical = vk_physical();
  VkSurfaceKHR surface = vk_surface();
  VkSurfaceCapabilitiesKHR caps{};
  p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps);
  u32 w = caps.currentExtent.width, h = caps.currentExtent.height;
  // 0xFFFFFFFF means the swapchain sets the surface size. The window size is used instead, with
  // 1280 or 720 for a zero axis.
  if (w == 0xFFFFFFFFu) {
    plat::window_size(w, h);
    if (w == 0) w = 1280;
    if (h == 0) h = 720;
  }
  // A zero current extent, e.g. a minimised window, makes no swapchain.
  if (w == 0 || h == 0) return false;

  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = surface;
  info.minImageCount = swapchain_image_count(caps);
  info.imageFormat = swapchain_format();
  info.imageColorSpace = swapchain_color_space();
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // TRANSFER_SRC is added only for dumping presented images, and only when the surface supports
  // it.
  if (dump_presented() && (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT))
    info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.clipped = VK_TRUE;

  g_sc_current = caps.currentExtent;
  // Without the pass, identity is used when supported, so the blit needs no rotation; otherwise
  // the current transform is used.
  const bool identity = caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  VkSurfaceTransformFlagBitsKHR transform = identity ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR : caps.currentTransform;
  const bool use_pass = present_pass_wanted() && !present_pass_failed();
  if (use_pass) {
    // The pass turns the picture itself, so the swapchain matches currentTransform. For 90 or 270
    // degrees a wider-than-tall extent is swapped, e.g. 1920x1080 becomes 1080x1920.
    transform = caps.currentTransform;
    const bool turned = transform & (VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR);
    if (turned && w > h) std::swap(w, h);
  }
  const VkExtent2D extent = clamp_extent({w, h}, caps);
  w = extent.width;
  h = extent.height;
  info.preTransform = transform;
  info.compositeAlpha = composite_alpha_for(caps.supportedCompositeAlpha);
  log("nvn/vk: surface %ux%u (current %ux%u), transform %u of %#x, composite alpha %#x of %#x, usage %#x", w, h,
      caps.currentExtent.width, caps.currentExtent.height, unsigned(caps.currentTransform),
      unsigned(caps.supportedTransforms), unsigned(info.compositeAlpha), unsigned(caps.supportedCompositeAlpha),
      unsigned(caps.supportedUsageFlags));

  u32 count = 0;
  p_vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, nullptr);
  std::vector<VkPresentModeKHR> modes(count);
  if (count) p_vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, modes.data());
  modes.resize(count);
  const int vsync = vsync_mode();
  info.presentMode = present_mode_for(vsync, modes);
  g_vsync_made = vsync;
  log("nvn/vk: present mode %s (%u modes offered)", present_mode_name(info.presentMode), count);
  info.imageExtent = extent;

  VkResult r = p_vkCreateSwapchainKHR(vk_device(), &info, nullptr, &g_swapchain);
  if (vk_failed(r, "vkCreateSwapchainKHR")) {
    g_swapchain = VK_NULL_HANDLE;
    return false;
  }
  g_sc_usage = info.imageUsage;
  count = 0;
  p_vkGetSwapchainImagesKHR(vk_device(), g_swapchain, &count, nullptr);
  g_sc_images.assign(count, VK_NULL_HANDLE);
  if (count) p_vkGetSwapchainImagesKHR(vk_device(), g_swapchain, &count, g_sc_images.data());
  g_sc_images.resize(count);
  g_sc_extent = extent;
  g_sc_transform = transform;
  // More than 8 images is only logged.
  if (count > 8) log("nvn/vk: %u swapchain images: more than the 8 present semaphores (nvn_frames)", count);
  bool drawn = false;
  if (use_pass) {
    drawn = present_pass_targets(swapchain_format(), g_sc_images, extent, transform);
    // The retry sees present_pass_failed() true and so takes the blit path; as long as that holds
    // it does not recurse again.
    if (!drawn && present_pass_failed()) {
      log("nvn/vk: present pass failed: swapchain made again for the blit");
      return make_swapchain();
    }
  }
  log("nvn/vk: swapchain %ux%u, %u images, transform %u, %s", w, h, count, unsigned(transform),
      drawn ? "drawn by the present pass" : "blitted");
  return true;
}

VkSwapchainKHR swapchain() { return g_swapchain; }
const std::vector<VkImage>& swapchain_images() { return g_sc_images; }
VkExtent2D swapchain_extent() { return g_sc_extent; }
VkExtent2D swapchain_current() { return g_sc_current; }
VkSurfaceTransformFlagBitsKHR swapchain_transform() { return g_sc_transform; }
VkImageUsageFlags swapchain_usage() { return g_sc_usage; }
int swapchain_vsync() { return g_vsync_made; }

}  // namespace nx::nvn
