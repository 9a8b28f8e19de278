// The submission ring: the three submission modes, frame slots with up to eight parts
// each, submit serials, fence waits, retirement with write-backs, and the upload ring.
#pragma once
#include <memory>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_cmd.h"
#include "nvn/replay/nvn_written.h"
#include "runtime/types.h"

namespace nx::nvn {

// Pipelined (default): compute parts waited for, at most N guest submits in flight.
bool pipelined();
// The slot ring is in use (pipelined or asynchronous); false: synchronous.
bool async_gpu();
// atoi of the variable, 0 when unset.
int env_int(const char* name);
// N (2 to 4) and the slot count min(2N, 8) from the mode's switch value.
u32 ring_depth(int value);

// Bring-up hands over the shared pool, the family and the upload buffer (ring modes).
// False when a slot's command buffers, fences or semaphore could not be made.
bool frame_init(VkCommandPool shared, u32 family, VkBuffer ring, u8* ring_ptr, u64 ring_size);
VkCommandBuffer frame_begin(bool counted);
VkCommandBuffer frame_cb(VkCommandBuffer fallback);
VkCommandBuffer frame_split(VkCommandBuffer cb);
VkCommandBuffer frame_chunk(VkCommandBuffer cb, u64 draws, bool in_pass);
// Whether this submission is queued in parts (NX_SUBMIT_CHUNK_DRAWS): fixed once its plan
// is made, so a replay asks once per list instead of once per command.
bool frame_chunking();
VkCommandBuffer frame_after_dispatch(VkCommandBuffer cb);
// Plans the split of a guest submission from each list's dispatch count (lists
// called included): the index of the last list with a dispatch, or -1 for no split.
s64 frame_plan_split_counts(const std::vector<u32>& dispatches);
// The same from the lists themselves (their planner caches are filled on the way).
s64 frame_plan_split(const std::vector<std::shared_ptr<CmdList>>& lists);
// A list's dispatches with those of the lists it calls, to a depth of 8, following only
// as many calls as frame_plan_split still allows in this submission.
u32 count_dispatches(CmdList& list, int depth);
// Submits one command buffer; `wait` (all stages) and `signal` are each optional.
VkResult queue_submit_one(VkCommandBuffer cb, VkSemaphore wait, VkSemaphore signal, VkFence fence);
// Submits the current slot: true when every part of it was queued.
bool frame_submit(VkSemaphore wait, VkSemaphore signal, std::vector<WriteBack> write_backs, bool wait_now);
VkSemaphore frame_acquire_semaphore();
VkSemaphore frame_rendered_semaphore(u32 image);
void frame_wait_all();
u64 frame_completed();
u64 frame_recording_serial();
u64* frame_times();
u64 gpu_serial();
u64 gpu_write_back_serial();
bool gpu_wait(u64 serial);
void frame_log(u64 frames);
// The eight ring statistics (see frame_log).
const u64* frame_stats();

// The upload ring (ring modes).
struct Upload;
// With keep, the space is not handed out again before the submission retires, even when
// the ring fills and the submission's earlier parts are reclaimed.
Upload frame_upload_alloc(u64 size, u64 alignment, bool keep = false);
// frame_upload_alloc whose bytes from `head` on read zero, cleared only where an earlier
// upload may have written them.
Upload frame_upload_alloc_zero_tail(u64 size, u64 alignment, u64 head);
u64 frame_upload_used();
u64 frame_ring_size();
// Host allocations the driver made through the slots' own command pools so far.
u64 frame_pool_allocations();
VkDescriptorSet frame_descriptor_set(VkDescriptorSetLayout layout);

// Ring placement: the start of `size` bytes at `alignment` from position `head` in a
// ring of `ring_size` bytes, never straddling the ring's end.
u64 ring_place(u64 head, u64 size, u64 alignment, u64 ring_size);

}  // namespace nx::nvn
