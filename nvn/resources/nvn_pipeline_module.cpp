/*
 * Builds and caches a Vulkan shader module for each variant of a guest shader, and a compute
 * pipeline for each pair of shader and pipeline layout. Variants are keyed by the shader's uid,
 * the integer attribute kinds, the unwritten inputs and a patch string. A cache miss gets SPIR-V
 * from patched_spirv or from an embedded debug replacement, applies the stage's patches, and hands
 * the words to the driver. compute_pipeline builds on the plain variant from module_of.
 * release_modules drops every cached variant of the given shaders, but leaves the compute
 * pipelines cached.
 */
#include "nvn/resources/nvn_pipeline_module.h"

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "game/guest_shaders.h"
#include "game/uw_shader_patch.h"
#include "map_proxy_frag.h"
#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "shadow_coord_frag.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using game::kMapCompositeFs;
using game::kShadowedFs;

// Shaders are named by their uids, never by address: a shader made where a freed one
// lived must not get the freed one's module or pipeline.
using ModuleKey = std::tuple<u64, std::string, u32, std::string>;
// A null value marks a variant the driver rejected; the next lookup of that key tries again.
std::map<ModuleKey, VkShaderModule> g_modules;
std::map<std::pair<u64, VkPipelineLayout>, VkPipeline> g_compute;

bool int_attribs_on() {
  // Read once and kept; off only when NX_INT_ATTRIBS begins with '0'.
  static const bool on = plat::env("NX_INT_ATTRIBS").value_or("")[0] != '0';
  return on;
}

// The one 6-word OpSelect of the shader takes its second value; logs what it found.
void force_visible_select(const ShaderInfo* shader, std::vector<u32>& words) {
  u64 found_at = 0;
  u32 count = 0;
  // SPIR-V words: the five-word header is skipped, then each instruction holds its word count in
  // its high 16 bits and its opcode in its low 16.
  for (u64 i = 5; i < words.size();) {
    const u32 n = words[i] >> 16;
    // A zero count or an instruction running past the end makes the walk unreliable, so nothing is
    // patched.
    if (n == 0 || i + n > words.size()) {
      count = 0;
      break;
    }
    if ((words[i] & 0xffff) == 169 && n == 6) {
      ++count;
      found_at = i;
    }
    i += n;
  }
  if (count != 1) {
    log("ultrawide map depth test: expected one select, found %u", count);
    return;
  }
  // The six words of the select are opcode, result type, result id, condition and the two values;
  // the first value is overwritten with the second, so both outcomes give the second.
  words[found_at + 4] = words[found_at + 5];
  log("ultrawide map depth test: forced visible branch for %s", shader->key.c_str());
}

}  // namespace

bool shadow_coord_debug_on() {
  // Unlike NX_INT_ATTRIBS, this is on only when the variable begins with '1'.
  static const bool on = plat::env("NX_SHADOW_COORD_DEBUG").value_or("")[0] == '1';
  return on;
}

VkShaderModule module_of(const ShaderInfo* shader, const u8* int_kinds, u32 unwritten, float x_scale,
                         float x_offset) {
  if (!shader) return VK_NULL_HANDLE;
  // Sixteen zero bytes mean no integer kinds, so a caller's all-zero table shares the key of a
  // null one.
  std::string kinds(16, '\0');
  if (int_kinds && int_attribs_on()) kinds.assign(reinterpret_cast<const char*>(int_kinds), 16);
  const bool fragment = shader->reflection.stage == kStageFragment;
  std::string patch = int_texture_key(shader);
  // Flag 1 means a vertex x squeeze with its scale and offset appended; 2 means a fragment shader
  // with the fragcoord x patch; 0 means neither.
  const u8 flag = x_scale > 0 ? 1 : (fragment && uw_fragcoord_x_on()) ? 2 : 0;
  patch.push_back(static_cast<char>(flag));
  if (x_scale > 0) {
    patch.append(reinterpret_cast<const char*>(&x_scale), 4);
    patch.append(reinterpret_cast<const char*>(&x_offset), 4);
  }
  // operator[] inserts a null slot on a miss, and the result of this call is stored through that
  // reference.
  VkShaderModule& module = g_modules[ModuleKey{shader->uid, kinds, unwritten, patch}];
  if (module) return module;

  bool any_kind = false;
  for (char k : kinds) any_kind = any_kind || k != 0;
  bool int_inputs = false;
  std::vector<u32> words;
  if (fragment && shader->key == kMapCompositeFs && plat::env("NX_UW_MAP_PROXY_TEST").value_or("") == "1") {
    words.assign(k_map_proxy_frag, k_map_proxy_frag + sizeof k_map_proxy_frag / 4);
    log("map proxy test: displaying composite geometry in magenta");
  } else if (fragment && shader->key == kShadowedFs && shadow_coord_debug_on()) {
    words.assign(k_shadow_coord_frag, k_shadow_coord_frag + sizeof k_shadow_coord_frag / 4);
    log("nvn/vk: NX_SHADOW_COORD_DEBUG replaces fragment shader %s with projected-coordinate view",
        shader->key.c_str());
  } else {
    // Kinds that are all zero are passed as null, so patched_spirv adds no integer patching.
    words = patched_spirv(shader, any_kind ? reinterpret_cast<const u8*>(kinds.data()) : nullptr, unwritten,
                          &int_inputs);
  }
  // This check runs on whichever words were chosen, including the proxy replacement; a count other
  // than one leaves them unchanged.
  if (fragment && shader->key == kMapCompositeFs && plat::env("NX_UW_MAP_DEPTH_TEST").value_or("") == "1")
    force_visible_select(shader, words);
  std::vector<u32> out;
  if (shader->reflection.stage == kStageVertex) {
    clip_z_module(shader, words);
    // The x-scale patch writes into `out` and is swapped in only when it succeeds; on failure the
    // clipped words are kept.
    if (x_scale > 0 && patch_x_scale(words, out, x_scale, x_offset)) words.swap(out);
  }
  if (fragment && uw_fragcoord_x_on() && patch_fragcoord_x_scale(words, out)) words.swap(out);

  // Empty words never reach the driver; the slot keeps null, so the next call retries.
  module = words.empty() ? VK_NULL_HANDLE : make_shader_module(words.data(), words.size() * sizeof(u32));
  if (!module) log("nvn/vk: shader %s rejected", shader->key.c_str());
  // At most 20 integer-input messages are logged over the whole run.
  static u32 logged = 0;
  if (int_inputs && logged < 20) {
    ++logged;
    log("nvn/vk: shader %s: integer vertex inputs", shader->key.c_str());
  }
  return module;
}

VkPipeline compute_pipeline(const ShaderInfo* shader, const ProgramLayout& layout) {
  if (!shader || !layout.valid) return VK_NULL_HANDLE;
  // The slot is written directly by vkCreateComputePipelines.
  VkPipeline& pipeline = g_compute[{shader->uid, layout.pipeline_layout}];
  if (pipeline) return pipeline;
  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  // Always the plain variant (no kinds, nothing unwritten, no squeeze), so it shares that module
  // cache entry.
  info.stage.module = module_of(shader, nullptr, 0, 0, 0);
  info.stage.pName = "main";
  info.layout = layout.pipeline_layout;
  if (info.stage.module &&
      vk::p_vkCreateComputePipelines(vk_device(), pipeline_cache(), 1, &info, nullptr, &pipeline) == VK_SUCCESS &&
      pipeline) {
    note_pipeline_cache_changed();
    return pipeline;
  }
  // On failure the slot is cleared, so a later call tries again instead of returning a partial
  // handle.
  pipeline = VK_NULL_HANDLE;
  log("nvn/vk: compute pipeline for %s failed", shader->key.c_str());
  return VK_NULL_HANDLE;
}

void release_modules(const std::set<const ShaderInfo*>& shaders) {
  std::set<u64> uids;
  for (const ShaderInfo* s : shaders)
    if (s) uids.insert(s->uid);
  u64 released = 0;
  for (auto it = g_modules.begin(); it != g_modules.end();) {
    // Matched by uid, the first element of the key, so every variant of a released shader goes.
    if (!uids.count(std::get<0>(it->first))) {
      ++it;
      continue;
    }
    // Null slots left by rejected shaders are erased without a destroy call.
    if (it->second) vk::p_vkDestroyShaderModule(vk_device(), it->second, nullptr);
    it = g_modules.erase(it);
    ++released;
  }
  if (released) log("nvn/vk: released %llu shader modules of the startup preparation",
                    static_cast<unsigned long long>(released));
}

}  // namespace nx::nvn
