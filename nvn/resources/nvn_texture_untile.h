// Block-linear texture layout of the console GPU and its untiling into row-major data.
#pragma once
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

// One untiled mip level inside a linear buffer.
struct LinearLevel {
  u64 linear_offset = 0;  // first layer of the level in the linear buffer
  u64 linear_size = 0;    // bytes of one layer of the level
  u64 tiled_offset = 0;   // level start inside one tiled layer
  u32 width = 0, height = 0;              // texels
  u32 blocks_wide = 0, blocks_high = 0;   // texel blocks
  u32 block_height = 0;                   // GOBs
};

struct BlockLinearLayout {
  std::vector<LinearLevel> levels;
  u32 layers = 1;
  u64 layer_stride = 0;
  u64 tiled_size = 0;
  u64 linear_size = 0;
};

u32 default_block_height_gobs(u32 height_blocks);
u32 mip_block_height_gobs(u32 level_height_blocks, u32 base_block_height);
u64 block_linear_size(u32 width_blocks, u32 height_blocks, u32 depth, u32 bytes_per_block,
                      u32 block_height_gobs, u32 block_depth_gobs);
BlockLinearLayout block_linear_layout(u32 width, u32 height, u32 layers, u32 levels,
                                      u32 block_width, u32 block_height, u32 bytes_per_block,
                                      u32 base_block_height_gobs);
// Slices of at least this many bytes are untiled with streaming stores, past the caches.
constexpr u64 kUntileStreamBytes = u64(8) << 20;
// Untiles `depth` slices of one level; returns the bytes of one untiled slice.
u64 deswizzle_block_linear(const u8* tiled, u8* linear, u32 width_blocks, u32 height_blocks,
                           u32 depth, u32 bytes_per_block, u32 block_height_gobs,
                           u32 block_depth_gobs);
// Untiles one layer of a level of `layout` from the texture's storage at `data`, of which
// only the first `held` bytes may be read: the texels whose bytes lie past them come out
// zero. `spare` holds the copy a partly held level is untiled from.
void deswizzle_level(const u8* data, u64 held, const BlockLinearLayout& layout, u32 level, u32 layer,
                     u8* linear, u32 bytes_per_block, std::vector<u8>& spare);
// Untiles every level and layer of a texture of `size` bytes into `linear`, reading no
// more than the first `held` of them (the rest as zeros); empty when nothing was untiled.
std::vector<LinearLevel> deswizzle_texture(const u8* data, u64 size, u32 width, u32 height,
                                           u32 layers, u32 levels, u32 block_width,
                                           u32 block_height, u32 bytes_per_block,
                                           std::vector<u8>& linear, u32 base_block_height_gobs,
                                           u64 held = ~0ull);

}  // namespace nx::nvn
