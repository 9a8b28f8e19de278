// Guest samplers: sampler objects and sampler-pool slots decoded through the guest
// driver's builder getters, and the cache of Vulkan samplers they become at draw time.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_object.h"
#include "nvn/front/nvn_sampler_info.h"
#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nx::nvn {

// The default record: what the getters of an address without a sampler answer.
inline constexpr SamplerInfo none{};

class Sampler : public Object {
 public:
  SamplerInfo info;
};

// Asks the guest driver's sampler-builder getters for every setting; a getter the driver
// lacks leaves its default.
SamplerInfo decode_builder(CPU& cpu, u64 builder);

// Stores info in slot `id` of the sampler pool at `pool`, recording the slot's previous
// contents for replays unless they are the same bytes. Nothing without a pool there.
void register_info(u64 pool, u32 id, const SamplerInfo& info);

// The cached Vulkan sampler for info, with depth comparison when `compare`. Once a device
// exists it never answers null: a sampler that cannot be made (or one past the device's
// sampler budget) is replaced by the default one. Called under the GPU lock.
VkSampler sampler_for(const SamplerInfo& info, bool compare);

// Distinct Vulkan samplers made so far (the default one included).
u64 samplers_made();

}  // namespace nx::nvn
