/*
 * Makes the fixed-size byte key for a pipeline and tests stored key bytes against a key. Both work
 * on the 696 key bytes that follow its first 16. Under library dynamic state, both treat the
 * depth-stencil record and the polygon's cull face, front face and offset enables as zero.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "nvn/front/nvn_program.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "nvn/resources/spirv_passes.h"

namespace nx::nvn {

// state holds bytes as byte_key leaves them. Without dynamic state one memcmp covers everything.
// Otherwise four ranges are compared: the bytes before depth_stencil, depth_stencil against a zero
// record, polygon with the three fields cleared, and the bytes after polygon.
bool state_makes(const PipelineKey& key, const u8* state) {
  const u8* p = reinterpret_cast<const u8*>(&key) + 16;
  if (!gpl_dynamic_state()) return std::memcmp(state, p, 696) == 0;
  // The fields byte_key zeroes below, compared as it leaves them.
  constexpr size_t depth = offsetof(PipelineKey, depth_stencil) - 16;
  constexpr size_t polygon = offsetof(PipelineKey, polygon) - 16;
  constexpr size_t rest = polygon + sizeof(PolygonInfo);
  static_assert(depth + sizeof(DepthStencilInfo) == polygon);
  static const DepthStencilInfo kNoDepthStencil{};
  PolygonInfo poly = key.polygon;
  poly.cull_face = 0;
  poly.front_face = 0;
  poly.offset_enables = 0;
  return std::memcmp(state, p, depth) == 0 &&
         std::memcmp(state + depth, &kNoDepthStencil, sizeof kNoDepthStencil) == 0 &&
         std::memcmp(state + polygon, &poly, sizeof poly) == 0 && std::memcmp(state + rest, p + rest, 696 - rest) == 0;
}

// The output holds the first 16 bytes of the vertex shader key at 0 and of the fragment shader key
// at 16, with bytes 32 to 47 left zero. The normalised key bytes sit at 48 and the two
// int_texture_generation values at 744. Shorter shader keys are zero padded. normalised receives
// the full copy with the fields cleared.
ByteKey<752> byte_key(const PipelineKey& key, PipelineKey& normalised) {
  std::memcpy(&normalised, &key, sizeof key);
  if (gpl_dynamic_state()) {
    normalised.depth_stencil = DepthStencilInfo{};
    normalised.polygon.cull_face = 0;
    normalised.polygon.front_face = 0;
    normalised.polygon.offset_enables = 0;
  }
  ByteKey<752> out;
  std::memset(out.bytes, 0, sizeof out.bytes);
  if (key.vs) std::memcpy(out.bytes, key.vs->key.data(), std::min<size_t>(key.vs->key.size(), 16));
  if (key.fs) std::memcpy(out.bytes + 16, key.fs->key.data(), std::min<size_t>(key.fs->key.size(), 16));
  std::memcpy(out.bytes + 48, reinterpret_cast<const u8*>(&normalised) + 16, 696);
  const u32 gens[2] = {key.vs ? int_texture_generation(key.vs) : 0, key.fs ? int_texture_generation(key.fs) : 0};
  std::memcpy(out.bytes + 744, gens, 8);
  return out;
}

}  // namespace nx::nvn
