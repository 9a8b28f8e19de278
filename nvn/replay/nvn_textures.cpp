// The textures a draw or dispatch samples: their handles from the replay state or the
// stages' uniform blocks, resolved with sampler, view, image and whether the open pass
// can go on around them.
#include "nvn/replay/nvn_textures.h"

#include <cstring>

#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_clears.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/resources/compare_twin.h"
#include "nvn/resources/image_contents.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_image_views.h"
#include "nvn/resources/spirv_passes.h"

namespace nx::nvn::replay {

TextureList g_textures;
SampledMemo* g_view_memos = nullptr;
std::vector<ResolvedTexture> g_resolved_before;

namespace {

// What g_textures' stages and bindings were copied from last (0: gathered anew).
u64 g_bindings_id = 0;

// The stage's index in the replay state: vertex 0, fragment 1, compute 5; -1 for others.
int state_stage(const ShaderInfo& s) {
  const ShaderStage kind = s.stage != kStageOther ? s.stage : s.reflection.stage;
  switch (kind) {
    case kStageVertex: return 0;
    case kStageFragment: return 1;
    case kStageCompute: return 5;
    default: return -1;
  }
}

// The replay state's word a sampler binding reads its handle from; null for any other.
const u64* sampler_handle_word(const DescriptorBinding& b, int stage) {
  if (stage < 0 || b.source != kSourceSamplerBinding || b.slot < 0 || b.slot > 31) return nullptr;
  return &g_state.textures[stage][b.slot];
}

// A handle word is read only where the bound buffer and its pool both hold it.
u64 handle_of(const DescriptorBinding& b, int stage) {
  if (stage < 0) return 0;
  if (b.source == kSourceHandleInUniform) {
    if (b.cb_index < 3 || b.cb_index - 3 >= 18 || b.cb_offset < 0) return 0;
    const BufferRange& ub = g_state.uniform[stage][b.cb_index - 3];
    const u64 need = 4 * u64(b.cb_offset) + 4;
    if (!ub.address || ub.size < need || guest_extent(ub.address) < need) return 0;
    const u8* bytes = guest_bytes(ub.address);
    if (!bytes) return 0;
    u32 word;
    std::memcpy(&word, bytes + need - 4, 4);
    return word;
  }
  const u64* word = sampler_handle_word(b, stage);
  return word ? *word : 0;
}

template <class T>
void empty(std::vector<T>& v) {
  if (draw_slow(kSlowMemory))
    std::vector<T>().swap(v);
  else
    v.clear();
}

// The integer kind of the image's texels as the view reads them, from `memo` when it
// knows this image under this generation.
u32 int_kind(const ResolvedTexture& r, SampledMemo* memo) {
  if (!memo) return vk_int_kind(u32(view_format(*r.image, r.view.format)));
  const u64 generation = view_generation();
  if (memo->kind_image != r.image || memo->kind_generation != generation) {
    memo->int_kind = vk_int_kind(u32(view_format(*r.image, r.view.format)));
    memo->kind_image = r.image;
    memo->kind_generation = generation;
  }
  return memo->int_kind;
}

// The per-frame part of one texture: its use stamp, contents, image, integer rules and
// what the open pass must do around it. Inlined: it runs for every texture of every draw.
[[gnu::always_inline]] inline u32 texture_flags(const ShaderInfo* stage, const DescriptorBinding& b,
                                                ResolvedTexture& r, u64 stamp, SampledMemo* memo = nullptr) {
  const bool compare = b.shape.depth == 1;
  if (!r.texture) return dummy_ready(b.shape) ? 0 : 1;
  u32 flags = 0;
  // A resolved texture always has its object, found at this replay's mark.
  Texture& t = *r.object;
  t.last_use.store(stamp, std::memory_order_release);

  const bool ready = sampled_ready(t);
  r.image = image_of(t, r.texture);

  // Integer texels cannot be filtered: the shader learns the kind, the sampler goes nearest.
  const bool sampled = b.type == kDescCombinedImageSampler || b.type == kDescSampledImage;
  if (r.image && sampled && !compare) {
    if (const u32 kind = int_kind(r, memo)) {
      note_int_texture(stage, b.binding, kind);
      r.sampler.min_filter = r.sampler.min_filter <= 1 ? 0 : 2;
      r.sampler.mag_filter = 0;
      r.vk_sampler = sampler_for(r.sampler, false);
    }
  }

  if (pass_wrote(r.image) || !ready) flags |= 1;
  if (compare && r.image) {
    GpuImage* sampled_image = latest_overlapping_shadow_image(r.texture, r.image);
    if (sampled_image && compare_twin_wanted(*sampled_image) && !compare_twin_ready(*sampled_image)) flags |= 1;
  }
  if (clears_pending_image(r.image)) flags |= 3;
  return flags;
}

}  // namespace

u32 collect_texture_bindings(const std::vector<const ShaderInfo*>& stages, TextureList& list) {
  u32 flags = 0;
  for (const ShaderInfo* s : stages) {
    if (!s) continue;
    for (const DescriptorBinding& b : s->reflection.bindings) {
      if (b.set == 2) {
        list.stages.push_back(s);
        list.bindings.push_back(&b);
      } else if (b.set == 3) {
        flags |= 1;
      }
    }
  }
  return flags;
}

u32 gather_textures(const std::vector<const ShaderInfo*>& stages) {
  TextureList& list = g_textures;
  g_bindings_id = 0;
  g_view_memos = nullptr;
  empty(list.stages);
  empty(list.bindings);
  empty(list.handles);
  empty(list.resolved);
  u32 flags = collect_texture_bindings(stages, list);
  const size_t n = list.stages.size();
  list.handles.assign(n, 0);
  list.resolved.assign(n, ResolvedTexture{});
  g_resolved_before.resize(n);
  const u64 stamp = submit_start_ns();

  for (size_t i = 0; i < n; ++i) {
    const ShaderInfo* stage = list.stages[i];
    const DescriptorBinding& b = *list.bindings[i];
    const u64 handle = handle_of(b, state_stage(*stage));
    list.handles[i] = handle;
    ResolvedTexture& r = list.resolved[i];
    r.resolved = true;
    const bool compare = b.shape.depth == 1;

    if (HandleSlot* e = handle_slot(handle)) {
      r.texture = e->object ? e->texture : 0;
      r.object = e->object;
      r.sampler = e->sampler;
      r.view = e->view;
      VkSampler& made = e->vk_samplers[compare ? 1 : 0];
      if (!made) made = sampler_for(e->sampler, compare);
      r.vk_sampler = made;
    } else {
      lookup_handle(handle, r.texture, r.sampler, &r.view, nullptr);
      r.object = r.texture ? get<Texture>(r.texture) : nullptr;
      if (!r.object) r.texture = 0;
    }
    g_resolved_before[i] = r;
    flags |= texture_flags(stage, b, r, stamp);
  }
  return flags;
}

u64 binding_handle(const ShaderInfo& stage, const DescriptorBinding& b) { return handle_of(b, state_stage(stage)); }

void binding_handle_words(const TextureList& list, std::vector<const u64*>& words) {
  const size_t n = list.size();
  words.resize(n);
  for (size_t i = 0; i < n; ++i) words[i] = sampler_handle_word(*list.bindings[i], state_stage(*list.stages[i]));
}

void gather_textures_resolved(const TextureList& bindings, u64 bindings_id, const std::vector<u64>& handles,
                              const std::vector<ResolvedTexture>& resolutions, SampledMemo* memos, u32& flags) {
  TextureList& list = g_textures;
  const size_t n = bindings.size();
  g_view_memos = nullptr;
  if (!bindings_id || bindings_id != g_bindings_id || list.stages.size() != n) {
    list.stages.assign(bindings.stages.begin(), bindings.stages.end());
    list.bindings.assign(bindings.bindings.begin(), bindings.bindings.end());
    g_bindings_id = bindings_id;
  }
  if (handles.size() == n && resolutions.size() == n) {
    // Element by element: the lists mostly hold a binding or two, where a bulk copy's
    // call costs more than the copy.
    list.handles.resize(n);
    list.resolved.resize(n);
    for (size_t i = 0; i < n; ++i) {
      list.handles[i] = handles[i];
      list.resolved[i] = resolutions[i];
    }
  } else {
    list.handles.assign(handles.begin(), handles.end());
    list.resolved.assign(resolutions.begin(), resolutions.end());
  }
  const u64 stamp = submit_start_ns();
  for (size_t i = 0; i < n; ++i)
    flags |= texture_flags(list.stages[i], *list.bindings[i], list.resolved[i], stamp, memos ? memos + i : nullptr);
}

}  // namespace nx::nvn::replay
