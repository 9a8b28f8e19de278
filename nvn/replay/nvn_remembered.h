// Remembered draws: a draw whose program, pipeline state, render targets and texture
// handles equal those of a draw met in an earlier replay takes that draw's lookups
// again (stages, layout, texture resolutions, pipeline) instead of doing them anew, and
// when its descriptors come out as that draw's, its descriptor sets without listing
// their writes or looking them up. Uploads, descriptors, binds and every per-frame check
// still run, so the result is the full path's. Any exclusive change to the guest's
// objects or pools, another replay mark or a pipeline made anew sends the draw down the
// full path. A draw whose inputs read as the previous draw's takes that draw's entry
// without hashing them; the pipeline state among them is read again only once a
// replayed command marked it changed or a submit began (mark_pipeline_state).
#pragma once
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/replay/nvn_draw_inputs.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/nvn_image_views.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_build.h"
#include "runtime/types.h"

namespace nx::nvn {
struct ShaderInfo;
struct ProgramLayout;
struct Targets;
struct GpuImage;
}  // namespace nx::nvn

namespace nx::nvn::replay {

// NX_REMEMBER_DRAWS: on unless the value starts with '0' (read once).
bool remembered_draws_on();

// Draws that took the remembered path, and draws remembered anew, since the start.
extern u64 g_remembered;
extern u64 g_remembered_made;

struct RememberedDraw {
  static constexpr u32 kKeyWords = 6;
  u64 key[kKeyWords] = {};  // the inputs compared
  u64 changes = 0, mark = 0;
  // The draw found after this one last time, while the table is the same.
  RememberedDraw* next = nullptr;
  u64 next_table = 0;
  const std::vector<const ShaderInfo*>* stages = nullptr;
  const ShaderInfo *vs = nullptr, *fs = nullptr;
  const ProgramLayout* layout = nullptr;
  // What the vertex shader asks of the streams: the attributes and streams are inputs.
  VertexPlan vertex;
  // The texture bindings of the stages (handles unused) and, by the handles they read,
  // their resolutions and the sets drawn with them; `current` is the draw's now.
  TextureList textures;
  std::vector<const u64*> handle_words;  // binding_handle_words of `textures`
  u64 textures_id = 0;  // stands for `textures`: given anew whenever they are collected
  u32 collect_flags = 0;
  static constexpr u32 kFewHandles = 4;
  struct Resolutions {
    u64 hash = 0;
    std::vector<u64> handles;
    u64 few[kFewHandles] = {};  // the handles again, in place, when they fit
    std::vector<ResolvedTexture> resolved;
    RememberedSets sets;
    std::vector<SampledMemo> views;  // one per binding
    // The resolutions the draw took after these last time (index + 1, 0 none): draws
    // sharing a program and state come in the same order frame after frame, so the one
    // that followed is tried first, without hashing or probing.
    u32 next = 0;
  };
  std::vector<Resolutions> by_handles;
  std::vector<u32> slots;  // open addressing on the handles' hash: index + 1, 0 free
  Resolutions* current = nullptr;
  u32 last = 0;  // the resolutions taken last: index + 1, 0 none
  // The pipeline with the key it was found for, and what that key was built from.
  VkPipeline pipeline = VK_NULL_HANDLE;
  u64 pipeline_changes = 0;
  PipelineKey pipeline_key;
  GpuImage* images[9] = {};
  bool placeholder = false;
  u32 int_generations[2] = {};
  // The dynamic raster and depth state made from `pipeline_key`.
  RasterDepthState raster{};
};

// The draw remembered for the replay state's program and pipeline state drawn with
// `mode` on `targets`; null when none holds.
RememberedDraw* remembered_find(u32 mode, const Targets& targets);
// Fills the draw's textures from what it remembers when the handles read now were met
// before; false: the caller gathers them anew.
bool remembered_textures(RememberedDraw& d, u32& flags);
// The remembered pipeline and its key when still current for the open pass; null
// otherwise.
const PipelineKey* remembered_pipeline(const RememberedDraw& d, VkPipeline& pipeline);
// What a draw found doing its lookups anew, under the inputs remembered_find read for
// it last; the draw it is kept as.
RememberedDraw& remember_lookups(const std::vector<const ShaderInfo*>* stages, const ShaderInfo* vs,
                                 const ShaderInfo* fs, const ProgramLayout& layout);
// The textures the draw's gather_textures resolved just now.
void remember_textures(RememberedDraw& d);
// The sets remembered with the draw's texture handles now (after remembered_textures or
// remember_textures); null when there is no place for them.
inline RememberedSets* remembered_sets(RememberedDraw& d) { return d.current ? &d.current->sets : nullptr; }
// Draws that bound their remembered sets again, since the start.
extern u64 g_remembered_sets;
// The pipeline the draw found for `key` just now, kept when it is its key's last.
void remember_pipeline(RememberedDraw& d, const PipelineKey& key, VkPipeline pipeline);

}  // namespace nx::nvn::replay
