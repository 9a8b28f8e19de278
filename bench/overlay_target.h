// The target the overlay benchmarks record into: a colour image the size of the screen
// and one command buffer, on the renderer's device. Frames are recorded, never submitted.
#pragma once
#include <mutex>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/device/nvn_vk.h"
#include "overlay/overlay_vk.h"
#include "runtime/types.h"
#include "vk/vk_gen.h"

namespace nx::bench {

struct OverlayTarget {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkExtent2D extent{};
  std::vector<VkImage> images;  // the swapchain's three, all the one image
};

// Brings the device up and makes a w x h BGRA8 target (kept for the run); nullptr
// without a device.
inline OverlayTarget* make_overlay_target(u32 w, u32 h) {
  using namespace nx::vk;
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  if (!nvn::init()) return nullptr;
  auto* t = new OverlayTarget;
  t->extent = {w, h};
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_B8G8R8A8_UNORM;
  info.extent = {w, h, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  p_vkCreateImage(nvn::vk_device(), &info, nullptr, &t->image);
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(nvn::vk_device(), t->image, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = nvn::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  p_vkAllocateMemory(nvn::vk_device(), &alloc, nullptr, &t->memory);
  p_vkBindImageMemory(nvn::vk_device(), t->image, t->memory, 0);
  t->images.assign(3, t->image);
  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = nvn::vk_queue_family();
  p_vkCreateCommandPool(nvn::vk_device(), &pool, nullptr, &t->pool);
  VkCommandBufferAllocateInfo cb{};
  cb.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cb.commandPool = t->pool;
  cb.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cb.commandBufferCount = 1;
  p_vkAllocateCommandBuffers(nvn::vk_device(), &cb, &t->cb);
  return t;
}

// One overlay frame built and recorded into the target; false when nothing was recorded.
// The caller holds the GPU lock.
inline bool record_overlay_frame(OverlayTarget* t) {
  using namespace nx::vk;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  p_vkBeginCommandBuffer(t->cb, &begin);
  const bool recorded = overlay::record(t->cb, 0, t->images, VK_FORMAT_B8G8R8A8_UNORM, t->extent);
  p_vkEndCommandBuffer(t->cb);
  p_vkResetCommandBuffer(t->cb, 0);
  return recorded;
}

}  // namespace nx::bench
