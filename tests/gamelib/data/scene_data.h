// The synthetic game's draw scene, shared by the guest code that records it, the data
// folder that carries its SPIR-V, and the tests that draw it again through plain Vulkan:
// a 64 x 64 colour target with depth, a textured quad, depth-tested triangles drawn by
// DrawArrays and by 8-bit DrawElements, and two small quads around a uniform update.
#pragma once
#include <cstdint>

namespace scene {

// Stage code: the bytes the guest's program records point at. Their key names the
// SPIR-V file in the data folder.
enum Shader : uint32_t { kVertex, kTexturedFragment, kColourFragment, kTintFragment, kShaderCount };
constexpr uint32_t kCodeSize = 0x80;
inline void code_bytes(uint32_t shader, uint8_t* out) {
  for (uint32_t i = 0; i < kCodeSize; ++i) out[i] = uint8_t(0x5c + shader * 29 + i * 7 + (i >> 5) * shader);
}

constexpr uint32_t kSize = 64;  // target width and height
constexpr uint32_t kFrames = 3;

struct Vertex {
  float pos[4];
  float attr[4];  // texture coordinates or colour
};

// Depth z in the guest's clip space (-1..1): 0 is depth 0.5.
constexpr Vertex kVertices[] = {
    // 0-3: the textured quad (strip), depth 0.5, pixels 8..40.
    {{-0.75f, -0.75f, 0.0f, 1}, {0, 0, 0, 1}},
    {{0.25f, -0.75f, 0.0f, 1}, {1, 0, 0, 1}},
    {{-0.75f, 0.25f, 0.0f, 1}, {0, 1, 0, 1}},
    {{0.25f, 0.25f, 0.0f, 1}, {1, 1, 0, 1}},
    // 4-6: a green triangle in front of the quad (depth 0.25), drawn after it.
    {{0.0f, -0.5f, -0.5f, 1}, {0, 1, 0, 1}},
    {{0.75f, -0.5f, -0.5f, 1}, {0, 1, 0, 1}},
    {{0.0f, 0.5f, -0.5f, 1}, {0, 1, 0, 1}},
    // 7-10: a cyan rectangle behind the quad (depth 0.75), drawn after it, by indices.
    {{-0.25f, 0.0f, 0.5f, 1}, {0, 1, 1, 1}},
    {{0.75f, 0.0f, 0.5f, 1}, {0, 1, 1, 1}},
    {{-0.25f, 0.75f, 0.5f, 1}, {0, 1, 1, 1}},
    {{0.75f, 0.75f, 0.5f, 1}, {0, 1, 1, 1}},
    // 11-14 and 15-18: two small quads (strips), pixels 4..12 and 14..22 by 52..60.
    {{-0.875f, 0.625f, 0.0f, 1}, {0, 0, 0, 1}},
    {{-0.625f, 0.625f, 0.0f, 1}, {0, 0, 0, 1}},
    {{-0.875f, 0.875f, 0.0f, 1}, {0, 0, 0, 1}},
    {{-0.625f, 0.875f, 0.0f, 1}, {0, 0, 0, 1}},
    {{-0.5625f, 0.625f, 0.0f, 1}, {0, 0, 0, 1}},
    {{-0.3125f, 0.625f, 0.0f, 1}, {0, 0, 0, 1}},
    {{-0.5625f, 0.875f, 0.0f, 1}, {0, 0, 0, 1}},
    {{-0.3125f, 0.875f, 0.0f, 1}, {0, 0, 0, 1}},
};
constexpr uint32_t kVertexCount = sizeof kVertices / sizeof kVertices[0];
constexpr uint8_t kIndices[6] = {7, 8, 9, 9, 8, 10};

// The draws in order: first vertex and count (DrawArrays) or index count (DrawElements).
struct Draw {
  enum Program : uint32_t { kTextured, kColour, kTint } program;
  bool strip;    // triangle strip, else triangles
  bool indexed;  // 8-bit indices from kIndices
  uint32_t first, count;
  bool tint_b;  // after the uniform update
};
constexpr Draw kDraws[] = {
    {Draw::kTextured, true, false, 0, 4, false},
    {Draw::kColour, false, false, 4, 3, false},
    {Draw::kColour, false, true, 0, 6, false},
    {Draw::kTint, true, false, 11, 4, false},
    {Draw::kTint, true, false, 15, 4, true},
};

constexpr float kClear[4] = {0.0f, 0.25f, 0.5f, 1.0f};
constexpr float kClearDepth = 1.0f;
constexpr float kTransform[4] = {1, 1, 0, 0};       // vp_c3: xy scale, zw offset
constexpr float kQuadTint[4] = {1, 1, 0.5f, 1};     // fp_c3 of the textured quad
constexpr float kTintA[4] = {1, 0, 0, 1};           // fp_c3 of the first small quad
constexpr float kTintB[4] = {0, 0, 1, 1};           // written by the update before the second

// NVN values the scene records.
constexpr uint32_t kFormatRgba32f = 46, kDrawTriangles = 4, kDrawStrip = 5, kIndexU8 = 0, kDepthLess = 2;

}  // namespace scene
