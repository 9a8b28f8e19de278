// A busy scene, shaped like a game's frame rather than a test's: many programs, many
// textures and four render targets, each draw with uniform blocks of its own. It is
// recorded as kLists lists that a benchmark submits in turn, one a frame: from one list
// to the next one draw in ten binds another texture or program, and the benchmark writes
// new uniform bytes for every draw before each frame.
#pragma once
#include <cstdint>

#include "tests/gamelib/data/scene_data.h"

namespace scene_busy {

constexpr uint32_t kPrograms = 40, kTextures = 200, kTargets = 4, kLists = 20;
constexpr uint32_t kTargetSize = 64, kTextureSize = 8;
// Each draw's uniform blocks: the vertex stage's transform, then the fragment stage's
// tint, kBlockBytes apart.
constexpr uint64_t kBlockBytes = 0x40, kDrawBytes = 2 * kBlockBytes;

// The fragment stage of program p: the draw scene's textured stage under code bytes of
// its own (so a key of its own, naming the same SPIR-V).
inline void fragment_code(uint32_t p, uint8_t* out) {
  scene::code_bytes(scene::kTexturedFragment, out);
  out[0] = uint8_t(out[0] ^ (p + 1));
  out[1] = uint8_t(out[1] ^ ((p + 1) >> 8));
}

// A draw's changes cycle through the lists: draw d is changed from list d % 10 to list
// d % 10 + 9, so from one list to the next (the last to the first as well) exactly the
// draws with d % 10 == list % 10 change. A changed even draw samples the next texture, a
// changed odd draw runs the next program.
inline bool changed(uint32_t d, uint32_t list) {
  const uint32_t from = d % 10;
  return list >= from && list < from + 10;
}
inline uint32_t program_of(uint32_t d, uint32_t draws, uint32_t list) {
  const uint32_t p = uint32_t(uint64_t(d) * kPrograms / draws);
  return (p + (changed(d, list) && (d & 1) ? 1 : 0)) % kPrograms;
}
inline uint32_t texture_of(uint32_t d, uint32_t list) {
  return (d + (changed(d, list) && !(d & 1) ? 1 : 0)) % kTextures;
}

// The bytes of draw d's blocks in frame f: a small quad somewhere in the target, tinted
// by the frame.
inline void uniforms(uint32_t d, uint32_t f, float transform[4], float tint[4]) {
  transform[0] = transform[1] = 0.1f;
  transform[2] = -0.9f + float(d % 19) * 0.1f;
  transform[3] = -0.9f + float((d / 19 + f) % 19) * 0.1f;
  tint[0] = float(d % 7) / 7.0f;
  tint[1] = float(f % 5) / 5.0f;
  tint[2] = float((d + f) % 3) / 3.0f;
  tint[3] = 1.0f;
}

}  // namespace scene_busy
