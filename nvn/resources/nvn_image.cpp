#include "nvn/resources/nvn_image.h"

#include <mutex>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

struct Staging {
  u64 serial;
  VkBuffer buffer;
  VkDeviceMemory memory;
};

std::mutex g_grave_lock;
std::vector<Staging> g_staging;
u64 g_staging_count = 0;
u64 g_staging_bytes = 0;

void destroy(VkBuffer buffer, VkDeviceMemory memory) {
  if (buffer) p_vkDestroyBuffer(vk_device(), buffer, nullptr);
  if (memory) p_vkFreeMemory(vk_device(), memory, nullptr);
}

}  // namespace

void free_retired_images(u64 completed) {
  std::vector<Staging> done;
  {
    std::lock_guard<std::mutex> lock(g_grave_lock);
    if (g_staging.empty()) return;
    std::vector<Staging> keep;
    for (const Staging& s : g_staging) (s.serial <= completed ? done : keep).push_back(s);
    g_staging.swap(keep);
  }
  for (const Staging& s : done) destroy(s.buffer, s.memory);
}

Upload staging_upload(u64 size) {
  g_staging_count += 1;
  g_staging_bytes += size;
  VkDevice device = vk_device();
  if (!device || !size) return {};
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = 0x1F3;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  bool ok = p_vkCreateBuffer(device, &info, nullptr, &buffer) == VK_SUCCESS;
  if (ok) {
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(device, buffer, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex =
        memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    ok = p_vkAllocateMemory(device, &alloc, nullptr, &memory) == VK_SUCCESS &&
         p_vkBindBufferMemory(device, buffer, memory, 0) == VK_SUCCESS &&
         p_vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS && mapped;
  }
  if (!ok) {
    destroy(buffer, memory);
    return {};
  }
  std::lock_guard<std::mutex> lock(g_grave_lock);
  g_staging.push_back({frame_recording_serial(), buffer, memory});
  return Upload{buffer, 0, static_cast<u8*>(mapped)};
}

void staging_stats_take(u64& count, u64& bytes) {
  count = g_staging_count;
  bytes = g_staging_bytes;
  g_staging_count = 0;
  g_staging_bytes = 0;
}

}  // namespace nx::nvn
