// The draw scene as a game records it: programs from stage code in its memory pool and
// control sections beside its objects, vertex and index data and uniform blocks in the
// pool, and one list a frame into a target of its own.
#include <cstring>

#include "tests/gamelib/data/scene_data.h"
#include "tests/gamelib/lib/replay_scene.h"

using guest::kMain;
using guest::Scene;
using guest::u32;
using guest::u64;

namespace {

constexpr u32 kRgba8 = 37, kDepth32 = 51;
constexpr u64 kPoolBytes = 0x80000;
// Pool offsets past the four targets.
constexpr u64 kCode = 0x40000, kVertexData = 0x41000, kIndexData = 0x42000, kUniforms = 0x43000;
constexpr u64 kTransformAt = kUniforms, kQuadTintAt = kUniforms + 0x100, kTintAt = kUniforms + 0x200;
constexpr u64 kUniformBytes = 0x100;
// Names no texture: the scene sets no texture pool.
constexpr u64 kUnresolvedHandle = (1ull << 20) | 1;

void put(u64 at, const void* bytes, u64 size) { std::memcpy(reinterpret_cast<void*>(at), bytes, size); }

// A program of the scene's vertex stage and one fragment stage.
u64 program(Scene& s, u64 gpu, scene::Shader fragment) {
  const u64 records = s.object(32);
  const scene::Shader stages[2] = {scene::kVertex, fragment};
  for (int k = 0; k < 2; ++k) {
    const u64 control = s.object(0x880);
    guest::call_with(s.cpu, guest::address_of(kMain, "nvn_control_section"), {control, scene::kCodeSize, 0, 0, 0, 0, 0});
    const u64 code = gpu + kCode + stages[k] * 0x100;
    put(records + 16 * k, &code, 8);
    put(records + 16 * k + 8, &control, 8);
  }
  const u64 p = s.object(0x100);
  s.call("nvnProgramInitialize", {p});
  s.call("nvnProgramSetShaders", {p, 2, records});
  return p;
}

}  // namespace

// x0 = work memory (0x90000 bytes), x1 = out: the three frames' colour textures, then
// the depth texture. Each frame clears colour and depth, then draws the scene's draws.
GUEST_FUNCTION(kMain, "scene_draws", scene_draws) {
  const u64 out = cpu.x[1];  // before any call changes x1
  Scene s(cpu, cpu.x[0], kPoolBytes);
  u64 colour[scene::kFrames];
  for (u64& c : colour) c = s.texture(scene::kSize, scene::kSize, kRgba8);
  const u64 depth = s.texture(scene::kSize, scene::kSize, kDepth32);
  const u64 gpu = s.call("nvnMemoryPoolGetBufferAddress", {s.pool});

  for (u32 k = 0; k < scene::kShaderCount; ++k) scene::code_bytes(k, reinterpret_cast<guest::u8*>(s.storage + kCode + k * 0x100));
  put(s.storage + kVertexData, scene::kVertices, sizeof scene::kVertices);
  put(s.storage + kIndexData, scene::kIndices, sizeof scene::kIndices);
  put(s.storage + kTransformAt, scene::kTransform, 16);
  put(s.storage + kQuadTintAt, scene::kQuadTint, 16);
  const u64 programs[3] = {program(s, gpu, scene::kTexturedFragment), program(s, gpu, scene::kColourFragment),
                           program(s, gpu, scene::kTintFragment)};

  const u64 attribs = s.object(8), streams = s.object(8), depth_state = s.object(64), tint_b = s.floats(0, 0, 0, 0);
  for (u32 a = 0; a < 2; ++a) {
    s.call("nvnVertexAttribStateSetDefaults", {attribs + 4 * a});
    s.call("nvnVertexAttribStateSetFormat", {attribs + 4 * a, scene::kFormatRgba32f, 16 * a});
    s.call("nvnVertexAttribStateSetStreamIndex", {attribs + 4 * a, 0});
  }
  s.call("nvnVertexStreamStateSetDefaults", {streams});
  s.call("nvnVertexStreamStateSetStride", {streams, sizeof(scene::Vertex)});
  s.call("nvnDepthStencilStateSetDefaults", {depth_state});
  s.call("nvnDepthStencilStateSetDepthTestEnable", {depth_state, 1});
  s.call("nvnDepthStencilStateSetDepthWriteEnable", {depth_state, 1});
  s.call("nvnDepthStencilStateSetDepthFunc", {depth_state, scene::kDepthLess});
  put(tint_b, scene::kTintB, 16);
  const float* c = scene::kClear;

  for (u32 f = 0; f < scene::kFrames; ++f) {
    // The update of the last frame left tint B in the block.
    put(s.storage + kTintAt, scene::kTintA, 16);
    const u64 cb = s.command_buffer();
    s.call("nvnCommandBufferSetRenderTargets", {cb, 1, s.targets(colour[f]), 0, depth, 0});
    s.call("nvnCommandBufferSetViewport", {cb, 0, 0, scene::kSize, scene::kSize});
    s.call("nvnCommandBufferSetScissor", {cb, 0, 0, scene::kSize, scene::kSize});
    s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(c[0], c[1], c[2], c[3]), 0xF});
    s.call("nvnCommandBufferClearDepthStencil", {cb, 1, 0, 0xFF}, {scene::kClearDepth});
    s.call("nvnCommandBufferBindVertexAttribState", {cb, 2, attribs});
    s.call("nvnCommandBufferBindVertexStreamState", {cb, 1, streams});
    s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, gpu + kVertexData, sizeof scene::kVertices});
    s.call("nvnCommandBufferBindDepthStencilState", {cb, depth_state});
    s.call("nvnCommandBufferBindUniformBuffer", {cb, 0, 0, gpu + kTransformAt, kUniformBytes});
    s.call("nvnCommandBufferBindTexture", {cb, 1, 0, kUnresolvedHandle});
    for (const scene::Draw& d : scene::kDraws) {
      s.call("nvnCommandBufferBindProgram", {cb, programs[d.program], 0x1F});
      if (d.program != scene::Draw::kColour)
        s.call("nvnCommandBufferBindUniformBuffer",
               {cb, 1, 0, gpu + (d.program == scene::Draw::kTextured ? kQuadTintAt : kTintAt), kUniformBytes});
      if (d.tint_b) s.call("nvnCommandBufferUpdateUniformBuffer", {cb, gpu + kTintAt, kUniformBytes, 0, 16, tint_b});
      const u64 mode = d.strip ? scene::kDrawStrip : scene::kDrawTriangles;
      if (d.indexed)
        s.call("nvnCommandBufferDrawElements", {cb, mode, scene::kIndexU8, d.count, gpu + kIndexData});
      else
        s.call("nvnCommandBufferDrawArrays", {cb, mode, d.first, d.count});
    }
    s.submit(cb);
  }
  for (u32 f = 0; f < scene::kFrames; ++f) reinterpret_cast<u64*>(out)[f] = colour[f];
  reinterpret_cast<u64*>(out)[scene::kFrames] = depth;
}
