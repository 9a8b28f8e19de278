// The trace scene, shared by the guest code that records it, the data folder that
// carries its SPIR-V and storage records, and the tests of the draw traces: draws made
// for each probe (a 1360 x 765 target, a cube map, huge element and instance counts, a
// shadow map sampled through a depth-compare sampler, a skinned draw) and a dispatch
// whose write-back holds suspicious floats.
#pragma once
#include <cstdint>

namespace scene_trace {

// Stage code: a skinned vertex stage, a fragment stage sampling a shadow map, and the
// compute stage writing the values below.
enum Shader : uint32_t { kSkinVertex, kShadowFragment, kValues, kShaderCount };
constexpr uint32_t kCodeSize = 0x80;
inline void code_bytes(uint32_t shader, uint8_t* out) {
  for (uint32_t i = 0; i < kCodeSize; ++i) out[i] = uint8_t(0x17 + shader * 83 + i * 5 + (i >> 4));
}

constexpr uint32_t kSceneWidth = 1360, kSceneHeight = 765;  // a 16:9 scene target
constexpr uint32_t kCubeSize = 8, kShadowSize = 256;
constexpr uint32_t kHugeIndices = 300000, kManyInstances = 1025;

// The skinned draw: four vertices (a strip) with four 8-bit bone indices each; c8 holds
// two bones of three rows, so bone 5 is past its end.
struct SkinVertex {
  float pos[4];
  uint8_t bones[4];
  uint8_t pad[12];
};
constexpr SkinVertex kSkinVertices[4] = {
    {{-0.5f, -0.5f, 0, 1}, {0, 1, 0, 0}, {}},
    {{0.5f, -0.5f, 0, 1}, {1, 0, 0, 0}, {}},
    {{-0.5f, 0.5f, 0, 1}, {1, 1, 0, 0}, {}},
    {{0.5f, 0.5f, 0, 1}, {5, 0, 0, 0}, {}},
};
constexpr uint32_t kBones = 2;
constexpr float bone_row(uint32_t bone, uint32_t row, uint32_t k) { return float(bone * 100 + row * 10 + k); }

// What the dispatch writes: 2^40, 2^39, infinity and a NaN (their bits).
constexpr uint32_t kValueBits[4] = {0x53800000u, 0x53000000u, 0x7f800000u, 0x7fc00000u};

// NVN values the scene records.
constexpr uint32_t kFormatRgba8ui = 39, kTargetCube = 8, kCompareRef = 1, kCompareLess = 2, kIndexU16 = 1;

}  // namespace scene_trace
