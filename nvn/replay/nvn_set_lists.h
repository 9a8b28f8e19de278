// The set builder's parts that the support-block caches, the set cache and the kept sets
// share. Only the submission job touches them.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/device/nvn_upload.h"
#include "nvn/front/nvn_views.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/resources/spirv_reflect.h"
#include "runtime/types.h"

namespace nx::nvn {
struct ShaderInfo;
}

namespace nx::nvn::replay {

// Whether a descriptor of this type takes a buffer info (else an image info).
inline bool buffer_descriptor(VkDescriptorType t) {
  return t == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || t == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC ||
         t == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

// The writes point at their infos (after the last write of a call was made).
void patch_infos(SetBuild& b);
// Fills the lists from the remembered sets build_sets matched, when it did.
void lists_from_remembered(SetBuild& b);
// The buffer bindings build_sets found, kept in `r`.
void keep_found_buffers(SetBuild& b, RememberedSets& r);
// Called once `r`'s records are the call's: the list they were listed from (or matched
// whole) agrees with them, and the buffer bindings build_sets found are kept in `r`
// unless it took them from there. In line: a remembered call mostly did.
inline void remember_buffers(SetBuild& b, RememberedSets& r) {
  r.buffers.agrees = true;
  if (!b.found_remembered) keep_found_buffers(b, r);
}

// The set cache is in use (NX_SET_CACHE, NX_DRAW_SLOW letter e).
bool set_cache_on();
// Calls dropped because a set or a buffer could not be had.
extern u64 g_sets_dropped;

// The NVN stage number that indexes the replay state's arrays.
int state_stage(ShaderStage stage);
// The texture of a storage-image binding (0: none), and its view.
u64 storage_texture(const ShaderInfo& shader, const DescriptorBinding& b, ViewInfo& view);

// Guest bytes as a descriptor's buffer: range = max(length rounded up to 16, minimum).
VkDescriptorBufferInfo buffer_of(VkCommandBuffer cb, const u8* data, u64 length, u64 minimum, bool written,
                                 bool guest_read);
// 4096 zero bytes, shared within the dedup generation.
VkDescriptorBufferInfo zero_block();
VkDescriptorBufferInfo as_info(const Upload& up, u64 range);

// The support block of the call: built, hashed and shared through the support cache;
// with a plan kept from an earlier call of the same stages (made here when it is not),
// its inputs are read from there.
VkDescriptorBufferInfo support_block(const std::vector<const ShaderInfo*>& stages, float render_scale,
                                     SupportPlan* plan = nullptr);
// The driver constant block of a stage.
VkDescriptorBufferInfo constants_block(const ShaderInfo& shader);
void support_begin_submit();
// Records in use in this submission.
u32 support_used();
u32 constants_used();

// Set cache and binding: per-submission reset and the counters sets_log reports.
void set_cache_begin_submit();
void set_cache_log();

// Sets kept across submissions (NX_KEEP_SETS, on with the set cache).
bool kept_sets_on();
// Whether a set of these contents may be kept: every buffer is the upload buffer at a
// dynamic offset, everything else an image or sampler.
bool keepable(const std::vector<SetWrite>& records);
// The kept set of these contents, or null.
VkDescriptorSet kept_find(u64 key, VkDescriptorSetLayout layout, const std::vector<SetWrite>& records);
// A set from the kept pools, null when none could be had; kept_insert keeps it once its
// writes are made.
VkDescriptorSet kept_alloc(VkDescriptorSetLayout layout);
void kept_insert(u64 key, VkDescriptorSetLayout layout, const std::vector<SetWrite>& records, VkDescriptorSet set);
// Frees the pools of dropped sets whose last submission has completed.
void kept_begin_submit();
// The times every kept set was dropped, after dropping them when a view or sampler they
// may name is about to go: a kept set bound when this read the same still lives.
u64 kept_generation();
// The same count as it stands, nothing dropped: what a set found or made just now
// is kept under.
u64 kept_drops();

// Device limits the buffer rules clamp to (read once the device exists).
u64 max_uniform_range();
u64 max_storage_range();

}  // namespace nx::nvn::replay
