// The textures one draw or dispatch samples, resolved from their handles.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_sampler_info.h"
#include "nvn/front/nvn_views.h"
#include "runtime/types.h"

namespace nx::nvn {
struct ShaderInfo;
struct DescriptorBinding;
struct GpuImage;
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

// Fills g_textures for a draw or dispatch. Bit 0: the open pass must end first; the
// value 3: a sampled image has a pending clear.
u32 gather_textures(const std::vector<const ShaderInfo*>& stages);

}  // namespace nx::nvn::replay
