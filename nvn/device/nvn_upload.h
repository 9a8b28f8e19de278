// Space in the host upload buffer: everything the GPU reads from host memory during a
// submission is copied there and bound by buffer and offset.
#pragma once
#include <algorithm>

#include <vulkan/vulkan_core.h>

#include "nvn/device/ring_zeros.h"
#include "runtime/types.h"

namespace nx::nvn {

struct Upload {
  VkBuffer buffer = VK_NULL_HANDLE;  // null: nothing could be given, callers skip
  u64 offset = 0;
  u8* host = nullptr;
};

// Space for `size` bytes at a multiple of `alignment` (a power of two).
Upload upload_alloc(u64 size, u64 alignment);
// upload_alloc whose bytes from `head` on already read zero: the caller writes only the
// first `head` bytes.
Upload upload_alloc_zero_tail(u64 size, u64 alignment, u64 head);
// upload_alloc, then copies `size` bytes from `source` unless it is null or size is 0.
Upload upload(const void* source, u64 size, u64 alignment);

// The upload ring of the ring modes, kept by the submission ring; here so that a small
// block reaches it without a call. `blocks`: the ring is made and in use.
struct UploadRing {
  VkBuffer buffer = VK_NULL_HANDLE;
  u8* ptr = nullptr;
  u64 size = 0;
  u64 head = 0;  // positions counted over laps
  u64 tail = 0;  // the oldest position still in use
  RingZeros zeros;
  bool blocks = false;
  u64 mask = 0;  // size - 1 for a power-of-two size of whole granules, else 0
};
extern UploadRing g_upload_ring;
// upload_block but for its common case: the ring's general step, else the long way.
Upload upload_block_long(const u8* source, u64 length, u64 size, u64 alignment);
// Space for `size` bytes holding the first `length` bytes of `source` (null: none) and
// zeros after them. A small block at a granule's alignment (a uniform block) is placed,
// copied and cleared in line.
[[gnu::always_inline]] inline Upload upload_block(const u8* source, u64 length, u64 size, u64 alignment) {
  UploadRing& r = g_upload_ring;
  u64 offset = 0;
  if (r.mask && source && length && size <= RingZeros::kGranule && alignment == RingZeros::kGranule && r.blocks &&
      ring_granule_block(r.ptr, r.mask, r.head, r.tail, r.zeros, source, std::min(length, size), size, offset))
    return Upload{r.buffer, offset, r.ptr + offset};
  return upload_block_long(source, length, size, alignment);
}

// upload_alloc for a copy the GPU writes and the guest gets back or later parts read: its
// space stays unused by anything else until the submission has retired and its
// write-backs are done.
Upload upload_alloc_kept(u64 size, u64 alignment);

// One set from the current pool; null (logged) when the pool is exhausted or missing.
VkDescriptorSet descriptor_set(VkDescriptorSetLayout layout);

// Where the synchronous arena's next allocation starts when `size` bytes at
// `alignment` are asked for with `used` bytes taken of `limit`; false when they do
// not fit (the arena never starts over under the submission that filled it).
bool sync_place(u64 used, u64 size, u64 alignment, u64 limit, u64& offset);

}  // namespace nx::nvn
