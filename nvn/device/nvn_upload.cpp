/*
 * Hands out host-visible space for data the GPU reads. In async mode each call goes to the frame
 * ring. Otherwise a bump arena in the one upload buffer advances sync_upload_used, falls back to
 * staging_upload when full, and takes descriptor sets from the synchronous pool.
 */
#include "nvn/device/nvn_upload.h"

#include <cstring>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_image.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

bool sync_place(u64 used, u64 size, u64 alignment, u64 limit, u64& offset) {
  // Rounds used up to the alignment: used 100 at alignment 64 gives 128. With limit 256, a
  // 200-byte request then fails, since 200 > 256 - 128. Comparing against limit - offset avoids
  // overflowing offset + size.
  offset = alignment > 1 ? (used + alignment - 1) & ~(alignment - 1) : used;
  return offset <= limit && size <= limit - offset;
}

Upload upload_alloc(u64 size, u64 alignment) {
  if (async_gpu()) return frame_upload_alloc(size, alignment);
  u64& used = sync_upload_used();
  u64 offset = 0;
  if (!sync_place(used, size, alignment, upload_size(), offset)) {
    // Everything in the arena belongs to the submission being recorded.
    log("nvn/vk: upload buffer full (%llu + %llu bytes)", (unsigned long long)offset, (unsigned long long)size);
    return staging_upload(size);
  }
  // The arena only moves forward on success; a failed request leaves used as it was.
  used = offset + size;
  return Upload{upload_buffer(), offset, upload_ptr() + offset};
}

Upload upload_alloc_zero_tail(u64 size, u64 alignment, u64 head) {
  if (async_gpu()) return frame_upload_alloc_zero_tail(size, alignment, head);
  Upload u = upload_alloc(size, alignment);
  if (u.host && head < size) std::memset(u.host + head, 0, size - head);
  return u;
}

Upload upload_alloc_kept(u64 size, u64 alignment) {
  // The synchronous arena is never reused under the submission that filled it.
  return async_gpu() ? frame_upload_alloc(size, alignment, true) : upload_alloc(size, alignment);
}

Upload upload(const void* source, u64 size, u64 alignment) {
  Upload u = upload_alloc(size, alignment);
  if (u.host && source && size) std::memcpy(u.host, source, size);
  return u;
}

VkDescriptorSet descriptor_set(VkDescriptorSetLayout layout) {
  if (async_gpu()) return frame_descriptor_set(layout);
  VkDescriptorPool pool = sync_descriptors();
  VkDescriptorSet set = VK_NULL_HANDLE;
  // Starting from OUT_OF_POOL_MEMORY makes a missing pool log and return null just like an
  // exhausted one.
  VkResult r = VK_ERROR_OUT_OF_POOL_MEMORY;
  if (pool) {
    VkDescriptorSetAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    info.descriptorPool = pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    r = p_vkAllocateDescriptorSets(vk_device(), &info, &set);
  }
  if (r != VK_SUCCESS) {
    log("nvn/vk: descriptor pool exhausted");
    return VK_NULL_HANDLE;
  }
  return set;
}

}  // namespace nx::nvn
