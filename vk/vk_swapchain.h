// The bridge's swapchains as the present sees them: one record per guest swapchain,
// the queues the guest fetched, and the wait counters the statistics line reports.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/cpu.h"
#include "vk/vk_present_pass.h"

namespace nx::vk {

// The guest never sees more than this many images of a virtual swapchain.
inline constexpr u32 kGuestImages = 3;

// What the guest holds of a virtual image (SwapchainInfo::held).
inline constexpr u8 kFree = 0;
inline constexpr u8 kHeld = 1;
inline constexpr u8 kHeldLost = 2;

struct SwapchainInfo {
  VkDevice device = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{};       // what the guest asked for
  VkExtent2D host_extent{};  // the host swapchain's, clamped to the surface
  u32 layers = 1;
  VkSwapchainKHR host = VK_NULL_HANDLE;  // null while there is none
  u64 surface = 0;                       // the guest's (bridge) surface handle
  VkSwapchainCreateInfoKHR info{};       // what the host swapchain was made with
  std::vector<u32> queue_families;
  u64 generation = 0;
  bool stale = false;
  PresentPass pass;  // draws instead of copying on pre-rotated surfaces only
  bool pass_enabled = false;
  std::vector<VkImage> images;  // what the guest sees
  bool is_virtual = false;
  std::vector<VkImage> host_images;
  std::vector<VkDeviceMemory> memory;
  std::vector<u32> host_index;
  // Per virtual image, what the guest holds: kFree, kHeld (acquired, with its host image
  // acquired in the current host swapchain) or kHeldLost (acquired before the host
  // swapchain was re-made: its host image went with the old one).
  std::vector<u8> held;
  bool told_all_held = false;  // the acquire refused for that has been logged
  u32 next_image = 0;
  std::vector<VkSemaphore> ready;  // one per host image
  VkCommandPool copy_pool = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> copy_buffers;
  std::vector<VkFence> copy_fences;
  u32 next_copy = 0;
};

struct QueueInfo {
  VkDevice device = VK_NULL_HANDLE;
  u32 family = 0;
};

// The record of a bridge swapchain handle; null for any other value. The record stays
// valid while the caller holds it, even when the guest destroys the swapchain.
std::shared_ptr<SwapchainInfo> find_swapchain(u64 handle);
// The virtual image an acquire hands out: the first from next_image on that the guest
// does not hold; kGuestImages when it holds all.
u32 free_image(const SwapchainInfo& s);
// The device and family of a queue the guest fetched; false for one it did not.
bool find_queue(VkQueue queue, QueueInfo& out);
void note_queue(VkQueue queue, VkDevice device, u32 family);

// Nanoseconds spent in the guest's acquires, fence waits and host presents since the
// last statistics line.
extern std::atomic<u64> g_wait_acquire_ns;
extern std::atomic<u64> g_wait_fence_ns;
extern std::atomic<u64> g_wait_present_ns;

// The guest's present and fence wait (registered with the swapchain commands).
void w_vkQueuePresentKHR(CPU& c);
void w_vkWaitForFences(CPU& c);

// Makes the host swapchain of `s` again from its create info; false when that failed.
bool remake(SwapchainInfo& s);

// The present numbers NX_SCREENSHOT names: decimal numbers separated by commas; any
// other character is skipped.
std::vector<u64> screenshot_frames(const std::string& text);
// A BMP file (54-byte header, rows top first, BGRA) of `pixels`, tightly packed rows of
// width * 4 bytes; `swap_rb` swaps the first and third byte of each pixel.
std::vector<unsigned char> bmp_file(const unsigned char* pixels, u32 width, u32 height, bool swap_rb);
// Whether a screenshot can read `format` (4-byte BGRA or RGBA); `swap_rb` for RGBA.
bool screenshot_format(VkFormat format, bool& swap_rb);

}  // namespace nx::vk
