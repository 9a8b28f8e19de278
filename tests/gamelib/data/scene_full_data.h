// The full scene's compute part, shared by the guest code that records it, the data
// folder that carries its SPIR-V and storage records, and the tests: a dispatch writes
// results, three vertices and the group counts of an indirect dispatch that counts its
// workgroups; a draw takes the vertices as its vertex buffer.
#pragma once
#include <cstdint>

namespace scene_full {

enum Shader : uint32_t { kResults, kCount, kShaderCount };
constexpr uint32_t kCodeSize = 0x80;
inline void code_bytes(uint32_t shader, uint8_t* out) {
  for (uint32_t i = 0; i < kCodeSize; ++i) out[i] = uint8_t(0xa3 + shader * 57 + i * 11);
}

constexpr uint32_t kResultCount = 4;      // out[i] = 3i + 1
constexpr uint32_t kCounterStart = 5;     // out2 before the indirect dispatch
constexpr uint32_t kIndirect[3] = {2, 1, 1};
// The compute-fed triangle: vertices (x, y) in clip space, in front of the scene, yellow.
constexpr float kTriangle[3][2] = {{0.5f, 0.0f}, {0.95f, -0.3f}, {0.95f, 0.3f}};
constexpr float kTriangleZ = -0.5f;

// The four-colour texture (2 x 2 RGBA8, row by row) on a quad drawn with the textured
// program, tinted; the quad covers pixels 42 to 62 across and 50 to 62 down, below
// the draw scene's triangle.
constexpr uint32_t kTexels[4] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0xffffffffu};
constexpr float kQuadTint[4] = {1.0f, 1.0f, 0.5f, 1.0f};
constexpr float kQuad[4][2] = {{0.3125f, -0.5625f}, {0.9375f, -0.5625f}, {0.3125f, -0.9375f}, {0.9375f, -0.9375f}};

// What the guest fills after its wait for the queue.
struct Result {
  uint32_t out[kResultCount];
  uint32_t out2;
  uint32_t groups[3];
  float vertices[3][4];  // the positions written back
  uint64_t counters[2];  // the two counter reports, in order
};

}  // namespace scene_full
