/*
 * Creates an exclusive buffer, allocates memory of a type picked by memory_type from the buffer's
 * requirements, and binds it at offset 0. On any failure, whatever was made is released and both
 * handles are left null.
 */
#include "nvn/resources/device_buffer.h"

#include "nvn/device/nvn_vk.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

bool make_device_buffer(u64 size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, VkBuffer& buffer,
                        VkDeviceMemory& memory) {
  VkDevice device = vk_device();
  // The outputs are cleared first so a failed call never leaves stale handles behind.
  buffer = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (p_vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
    buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req{};
  p_vkGetBufferMemoryRequirements(device, buffer, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  // The allocation uses the driver's required size, which may exceed `size`.
  alloc.memoryTypeIndex = memory_type(req.memoryTypeBits, properties);
  const bool allocated = p_vkAllocateMemory(device, &alloc, nullptr, &memory) == VK_SUCCESS;
  if (allocated && p_vkBindBufferMemory(device, buffer, memory, 0) == VK_SUCCESS) return true;
  // Memory is freed only if the allocation succeeded, which covers a failed bind.
  if (allocated) p_vkFreeMemory(device, memory, nullptr);
  p_vkDestroyBuffer(device, buffer, nullptr);
  buffer = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
  return false;
}

}  // namespace nx::nvn
