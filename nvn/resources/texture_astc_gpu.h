// ASTC decoding on the GPU: a compute shader turns untiled ASTC blocks into RGBA8 texels
// in host-visible staging memory, exactly as the CPU decoder does.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/device/nvn_upload.h"
#include "nvn/resources/nvn_texture_untile.h"
#include "runtime/types.h"

namespace nx::nvn {

// Records the decode of every level into `cb`: true with `out` the staging range that will
// hold the texels, `staged` its size and `levels` describing it (as decode_astc leaves
// them); false with nothing recorded and the arguments unchanged (NX_ASTC_CPU, no
// pipeline, no descriptor set, a range past what one storage binding may cover, more
// than 256 KiB of texels on a device that runs on the CPU).
bool decode_astc_gpu(VkCommandBuffer cb, u32 nvn_format, const std::vector<u8>& linear,
                     std::vector<LinearLevel>& levels, u32 layers, u32 block_width, u32 block_height,
                     Upload& out, u64& staged);

}  // namespace nx::nvn
