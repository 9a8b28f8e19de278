// Re-encodes decoded ASTC texels (RGBA8) as BC3 blocks for the low-VRAM profile.
#pragma once
#include <vector>

#include "nvn/resources/nvn_texture_untile.h"
#include "runtime/types.h"

namespace nx::nvn {

// Replaces RGBA8 levels (as decode_astc leaves them) by BC3 blocks: per level, layer after
// layer, block rows; levels packed without padding.
void transcode_astc_to_bc3(std::vector<u8>& data, std::vector<LinearLevel>& levels, u32 layers);

}  // namespace nx::nvn
