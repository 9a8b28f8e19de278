// Texture and sampler pools: what each slot was registered with, kept for replays.
#pragma once
#include <map>

#include "nvn/front/nvn_object.h"
#include "nvn/front/nvn_sampler_info.h"
#include "nvn/front/nvn_views.h"
#include "runtime/types.h"

namespace nx::nvn {

class DescriptorPool : public Object {
 public:
  u64 memory_pool = 0;
  u64 offset = 0;
  u32 size = 0;
  std::map<u32, u64> textures;   // a guest texture address or a kept key
  std::map<u32, u64> snapshots;  // the slot's snapshot key
  std::map<u32, ViewInfo> views;
  std::map<u32, SamplerInfo> samplers;
};

}  // namespace nx::nvn
