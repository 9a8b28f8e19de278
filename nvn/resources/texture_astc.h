// CPU decoding of ASTC textures (LDR profile, 2D footprints) to RGBA8.
#pragma once
#include <vector>

#include "nvn/resources/nvn_texture_untile.h"
#include "runtime/types.h"

namespace nx::nvn {

// The 2D footprints the decoder takes: 4 to 12 texels each way.
constexpr bool astc_footprint_ok(u32 block_width, u32 block_height) {
  return block_width >= 4 && block_width <= 12 && block_height >= 4 && block_height <= 12;
}

// Decodes one block of block_width x block_height texels (4 to 12 each) into RGBA8,
// row-major. Invalid, reserved and HDR blocks become (255, 0, 255, 255) and give false;
// another footprint gives false and writes nothing.
bool astc_decode_block(const u8* block, u32 block_width, u32 block_height, bool srgb,
                       u8* texels);

// Decodes one level, all layers (layer after layer, rows of 16-byte blocks) into tight
// RGBA8 rows; large images are split into bands on short-lived threads. Returns the
// number of invalid blocks. Another footprint than 4x4 to 12x12 decodes nothing.
u64 astc_decode_image(const u8* blocks, u32 width, u32 height, u32 layers, u32 block_width,
                      u32 block_height, bool srgb, u8* texels);

// Bands used for an image of `blocks` blocks on a machine of `hw_threads` threads
// (1: the calling thread alone), and the first block row of band i of n_rows.
u32 astc_band_count(u64 blocks, u32 hw_threads);
inline u64 astc_band_start(u64 n_rows, u32 bands, u32 i) { return n_rows * i / bands; }

// Replaces an untiled ASTC texture (levels of 16-byte blocks) by its RGBA8 texels; levels
// whose untiled bytes are short, or of a footprint the decoder does not take, stay
// transparent black. A texture whose RGBA8 size does not fit 62 bits leaves both vectors
// empty.
void decode_astc(u32 nvn_format, std::vector<u8>& linear, std::vector<LinearLevel>& levels,
                 u32 layers, u32 block_width, u32 block_height);

}  // namespace nx::nvn
