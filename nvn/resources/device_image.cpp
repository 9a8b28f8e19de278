/*
 * Makes a plain Vulkan image in device-local memory. It creates the image, asks for its memory
 * needs, allocates memory of a device-local type of that size and binds it at offset 0. If any
 * step fails, it undoes the steps already done and nulls both handles. The caller therefore gets
 * either both handles set or neither.
 */
#include "nvn/resources/device_image.h"

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/gpu_image.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

bool make_device_image(const VkImageCreateInfo& info, GpuImage& g) {
  VkDevice device = vk_device();
  g.image = VK_NULL_HANDLE;
  g.memory = VK_NULL_HANDLE;
  if (p_vkCreateImage(device, &info, nullptr, &g.image) != VK_SUCCESS) {
    g.image = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(device, g.image, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  const bool allocated = p_vkAllocateMemory(device, &alloc, nullptr, &g.memory) == VK_SUCCESS;
  if (allocated && p_vkBindImageMemory(device, g.image, g.memory, 0) == VK_SUCCESS) return true;
  if (allocated) p_vkFreeMemory(device, g.memory, nullptr);
  p_vkDestroyImage(device, g.image, nullptr);
  g.image = VK_NULL_HANDLE;
  g.memory = VK_NULL_HANDLE;
  return false;
}

}  // namespace nx::nvn
