// The ultrawide scene's own draws, shared by the guest code that records them, the data
// folder that carries their SPIR-V and the tests that read their pixels: a six-vertex
// element and a band whose fragment stage divides gl_FragCoord.x by the support block's
// render scale, both drawn by a vertex stage that reads only its own uniform block.
#pragma once
#include <cstdint>

#include "tests/gamelib/data/scene_data.h"

namespace scene_uw {

enum Shader : uint32_t { kElementVertex, kFragCoordFragment, kShaderCount };
constexpr uint32_t kCodeSize = 0x80;
inline void code_bytes(uint32_t shader, uint8_t* out) {
  for (uint32_t i = 0; i < kCodeSize; ++i) out[i] = uint8_t(0x31 + shader * 43 + i * 13);
}

// 0-5: the element, two triangles over x -0.5..-0.25, y -0.5..-0.25: columns 320 to 480
// and rows 450 to 540 of a 1280 x 720 target drawn with a flipped viewport.
// 6-9: the band (strip) over the whole width, y 0.5..0.75: rows 90 to 180.
constexpr scene::Vertex kVertices[] = {
    {{-0.5f, -0.5f, 0, 1}, {0, 0, 0, 1}},  {{-0.25f, -0.5f, 0, 1}, {0, 0, 0, 1}},
    {{-0.5f, -0.25f, 0, 1}, {0, 0, 0, 1}}, {{-0.5f, -0.25f, 0, 1}, {0, 0, 0, 1}},
    {{-0.25f, -0.5f, 0, 1}, {0, 0, 0, 1}}, {{-0.25f, -0.25f, 0, 1}, {0, 0, 0, 1}},
    {{-1.0f, 0.5f, 0, 1}, {0, 0, 0, 1}},   {{1.0f, 0.5f, 0, 1}, {0, 0, 0, 1}},
    {{-1.0f, 0.75f, 0, 1}, {0, 0, 0, 1}},  {{1.0f, 0.75f, 0, 1}, {0, 0, 0, 1}},
};
constexpr uint32_t kElementFirst = 0, kElementCount = 6, kBandFirst = 6, kBandCount = 4;
constexpr uint32_t kElementLeft = 320, kElementRight = 480, kElementTop = 450, kElementBottom = 540;
constexpr uint32_t kBandTop = 90, kBandBottom = 180;
// The element's colour (the tint stage's c[3]); the band writes floor(x / d) as red plus
// 256 x green, blue 1.
constexpr float kElementTint[4] = {1, 0, 0, 1};

}  // namespace scene_uw
