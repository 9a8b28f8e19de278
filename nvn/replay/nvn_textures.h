// The textures one draw or dispatch samples, resolved from their handles as the pools
// held them when the lists were recorded, with a per-submission cache of resolutions.
#pragma once
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_sampler_info.h"
#include "nvn/front/nvn_views.h"
#include "runtime/types.h"

namespace nx::nvn {
struct ShaderInfo;
struct DescriptorBinding;
struct GpuImage;
struct SampledMemo;
class Texture;
}  // namespace nx::nvn

namespace nx::nvn::replay {

// One texture of a draw.
struct ResolvedTexture {
  u64 texture = 0;              // guest texture address, 0: a placeholder is bound
  Texture* object = nullptr;
  GpuImage* image = nullptr;    // may be null
  SamplerInfo sampler{};
  ViewInfo view{};
  VkSampler vk_sampler = VK_NULL_HANDLE;  // null: made from `sampler`
  bool resolved = false;        // false: the sampler takes the default values
};

// The per-draw list, rebuilt by every gather_textures: parallel arrays.
struct TextureList {
  std::vector<const ShaderInfo*> stages;
  std::vector<const DescriptorBinding*> bindings;
  std::vector<u64> handles;
  std::vector<ResolvedTexture> resolved;
  size_t size() const { return stages.size(); }
};
extern TextureList g_textures;
// The views g_textures' bindings took when a remembered draw resolved them so, one per
// binding (its first element), kept with those resolutions; null when there are none.
extern SampledMemo* g_view_memos;

// Appends the stages' texture bindings (set 2) to `list`'s stages and bindings; bit 0
// when a stage has storage images (set 3), which end the open pass.
u32 collect_texture_bindings(const std::vector<const ShaderInfo*>& stages, TextureList& list);
// Fills g_textures for a draw or dispatch. Bit 0: the open pass must end first; the
// value 3: a sampled image has a pending clear.
u32 gather_textures(const std::vector<const ShaderInfo*>& stages);

// The resolutions of the last gather_textures as the handles gave them, before the
// per-frame rules (integer samplers) changed them: what a remembered draw keeps.
extern std::vector<ResolvedTexture> g_resolved_before;
// The handle a texture binding of a stage reads now.
u64 binding_handle(const ShaderInfo& stage, const DescriptorBinding& b);
// Where each of the list's bindings reads its handle when that is a word of the replay
// state (a sampler binding's slot), else null: found once for bindings read often.
void binding_handle_words(const TextureList& list, std::vector<const u64*>& words);
// The handles the list's bindings read now, one per binding; `words` from
// binding_handle_words for the same list. Inline: it runs for every remembered draw.
inline void binding_handles(const TextureList& list, const std::vector<const u64*>& words, std::vector<u64>& handles) {
  const size_t n = words.size();
  handles.resize(n);
  for (size_t i = 0; i < n; ++i)
    handles[i] = words[i] ? *words[i] : binding_handle(*list.stages[i], *list.bindings[i]);
}
// Fills g_textures with these bindings (their stages and bindings), handles and
// resolutions as gather_textures resolved them, then applies the per-frame rules as it
// does; `flags` gains the textures' bits. `bindings_id` stands for the bindings' contents
// (never given to others; 0: none), so those of the last call are not copied again.
// `memos`, one per binding kept with the resolutions (or null), keep what the rules
// learnt of each image.
void gather_textures_resolved(const TextureList& bindings, u64 bindings_id, const std::vector<u64>& handles,
                              const std::vector<ResolvedTexture>& resolutions, SampledMemo* memos, u32& flags);

// An NVN texture handle: bits 0-19 the texture-pool slot, bits 20-31 the sampler-pool slot.
inline u32 handle_texture(u64 handle, u32* sampler_id) {
  if (sampler_id) *sampler_id = u32(handle >> 20) & 0xFFF;
  return u32(handle) & 0xFFFFF;
}

// One resolution of the submission's handle cache.
struct HandleSlot {
  u64 generation = 0;
  u64 handle = 0;  // low 32 bits
  u64 texture_pool = 0;
  u64 sampler_pool = 0;
  u64 texture = 0;  // 0: none
  Texture* object = nullptr;
  u8 sampler_found = 0;
  SamplerInfo sampler{};
  ViewInfo view{};
  VkSampler vk_samplers[2] = {};  // made on first use: [0] plain, [1] depth compare
};

// The cache entry of a handle under the replay state's pools; null outside a replay or
// with the cache off (NX_DRAW_SLOW letter h).
HandleSlot* handle_slot(u64 handle);
// Resolves through the pools at this thread's replay mark, uncached. `texture` becomes 0
// and `view` cleared first; `sampler` is written only when the sampler slot is found.
void lookup_handle(u64 handle, u64& texture, SamplerInfo& sampler, ViewInfo* view, bool* sampler_found);
// Through the cache when it answers, else the pools.
void texture_for(u64 handle, u64& texture, SamplerInfo& sampler, ViewInfo* view);
// What the pools say of a handle's texture slot, for traces.
std::string explain_texture_slot(u64 handle);

// Empties the cache by raising its generation (the set builder's per-submit reset).
void handles_begin_submit();
// Cache hits and misses since the counters were last zeroed (the set builder's log
// reads and zeroes them).
extern u64 g_handle_hits;
extern u64 g_handle_misses;

}  // namespace nx::nvn::replay
