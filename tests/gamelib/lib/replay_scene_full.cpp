// The full scene as a game records it: the draw scene, then compute that writes results,
// the vertices of a triangle and the group counts of an indirect dispatch, the indirect
// dispatch, a draw of the compute-fed triangle, and counter reports; after waiting for
// the queue the game reads what the GPU wrote into a result record.
#include <cstring>

#include "tests/gamelib/data/scene_data.h"
#include "tests/gamelib/data/scene_full_data.h"
#include "tests/gamelib/lib/replay_scene.h"
#include "tests/gamelib/lib/replay_scene_draws.h"

namespace {

using guest::u32;
using guest::u64;

constexpr u32 kRgba8 = 37, kDepth32 = 51, kComputeStages = 0x20, kAllStages = 0x1F;
constexpr u64 kPoolBytes = 0x80000, kDataAt = 0x40000, kComputeAt = 0x48000;
// Offsets from kComputeAt.
constexpr u64 kCode = 0, kOut = 0x1000, kVertices = 0x1100, kGroups = 0x1200, kCounter = 0x1300, kReports = 0x1400,
              kQuadData = 0x1500, kTintAt = 0x1600, kTexturePool = 0x2000, kSamplerPool = 0x3000;
constexpr u32 kTextureSlot = 5, kSamplerSlot = 5;  // not the slots the draw scene names
constexpr u64 kOutBytes = 4 * scene_full::kResultCount, kVertexBytes = 3 * 32, kGroupBytes = 12;

void put(u64 at, const void* bytes, u64 size) { std::memcpy(reinterpret_cast<void*>(at), bytes, size); }

u64 compute_program(guest::Scene& s, u64 gpu, scene_full::Shader shader) {
  const u64 records = s.object(16), control = s.object(0x880);
  guest::call_with(s.cpu, guest::address_of(guest::kMain, "nvn_control_section"),
                   {control, scene_full::kCodeSize, 0, 0, 4, 1, 1});
  const u64 code = gpu + kComputeAt + kCode + shader * 0x100;
  put(records, &code, 8);
  put(records + 8, &control, 8);
  const u64 p = s.object(0x100);
  s.call("nvnProgramInitialize", {p});
  s.call("nvnProgramSetShaders", {p, 1, records});
  return p;
}

}  // namespace

// x0 = work memory (0x90000 bytes), x1 = out: the colour texture, the depth texture and
// the address of the scene_full::Result the game filled after its wait.
GUEST_FUNCTION(guest::kMain, "scene_full", scene_full_entry) {
  const u64 out = cpu.x[1];  // before any call changes x1
  guest::Scene s(cpu, cpu.x[0], kPoolBytes);
  const u64 colour = s.texture(scene::kSize, scene::kSize, kRgba8);
  const u64 depth = s.texture(scene::kSize, scene::kSize, kDepth32);
  const u64 gpu = s.call("nvnMemoryPoolGetBufferAddress", {s.pool});
  const guest::DrawScene draw =
      guest::draw_scene_setup(cpu, s.storage + kDataAt, gpu + kDataAt, s.object(guest::kDrawSceneObjects));

  const u64 data = s.storage + kComputeAt, at = gpu + kComputeAt;
  for (u32 k = 0; k < scene_full::kShaderCount; ++k)
    scene_full::code_bytes(k, reinterpret_cast<guest::u8*>(data + kCode + k * 0x100));
  std::memset(reinterpret_cast<void*>(data + kOut), 0, 0x500);
  put(data + kCounter, &scene_full::kCounterStart, 4);
  // The four-colour texture, written as block-linear and as pitch rows alike (a row of
  // two texels is 8 bytes; the second row starts at 16 in a block, at 8 in rows).
  const u64 texture = s.texture(2, 2, kRgba8);
  const u64 texels = s.storage + (s.next_storage - 0x10000);
  const u32* t = scene_full::kTexels;
  put(texels, t, 8);
  put(texels + 8, t + 2, 8);
  put(texels + 16, t + 2, 8);
  const u64 texture_pool = s.object(0x100), sampler_pool = s.object(0x100), sampler = s.object(0x100);
  s.call("nvnTexturePoolInitialize", {texture_pool, s.pool, kComputeAt + kTexturePool, 16});
  s.call("nvnSamplerPoolInitialize", {sampler_pool, s.pool, kComputeAt + kSamplerPool, 16});
  s.call("nvnTexturePoolRegisterTexture", {texture_pool, kTextureSlot, texture, 0});
  std::memset(reinterpret_cast<void*>(s.builder), 0, 0x100);
  s.call("nvnSamplerBuilderSetDefaults", {s.builder});
  s.call("nvnSamplerInitialize", {sampler, s.builder});
  s.call("nvnSamplerPoolRegisterSampler", {sampler_pool, kSamplerSlot, sampler});
  float quad[4][8] = {};
  for (u32 v = 0; v < 4; ++v) {
    quad[v][0] = scene_full::kQuad[v][0];
    quad[v][1] = scene_full::kQuad[v][1];
    quad[v][3] = 1.0f;
    quad[v][4] = float(v & 1);
    quad[v][5] = float(v >> 1);
  }
  put(data + kQuadData, quad, sizeof quad);
  put(data + kTintAt, scene_full::kQuadTint, 16);

  const u64 results = compute_program(s, gpu, scene_full::kResults);
  const u64 count = compute_program(s, gpu, scene_full::kCount);

  // Every channel written, no blending, no culling.
  const u64 channels = s.object(16), colour_state = s.object(64), polygon = s.object(64);
  s.call("nvnChannelMaskStateSetDefaults", {channels});
  s.call("nvnColorStateSetDefaults", {colour_state});
  s.call("nvnPolygonStateSetDefaults", {polygon});

  const u64 cb = s.command_buffer();
  const float* c = scene::kClear;
  s.call("nvnCommandBufferSetRenderTargets", {cb, 1, s.targets(colour), 0, depth, 0});
  s.call("nvnCommandBufferSetViewport", {cb, 0, 0, scene::kSize, scene::kSize});
  s.call("nvnCommandBufferSetScissor", {cb, 0, 0, scene::kSize, scene::kSize});
  s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(c[0], c[1], c[2], c[3]), 0xF});
  s.call("nvnCommandBufferClearDepthStencil", {cb, 1, 0, 0xFF}, {scene::kClearDepth});
  s.call("nvnCommandBufferBindChannelMaskState", {cb, channels});
  s.call("nvnCommandBufferBindColorState", {cb, colour_state});
  s.call("nvnCommandBufferBindPolygonState", {cb, polygon});
  guest::draw_scene_record(cpu, draw, cb);
  // The textured quad.
  s.call("nvnCommandBufferSetTexturePool", {cb, texture_pool});
  s.call("nvnCommandBufferSetSamplerPool", {cb, sampler_pool});
  s.call("nvnCommandBufferBindTexture", {cb, 1, 0, kTextureSlot | u64(kSamplerSlot) << 20});
  s.call("nvnCommandBufferBindProgram", {cb, draw.programs[0], kAllStages});
  s.call("nvnCommandBufferBindUniformBuffer", {cb, 1, 0, at + kTintAt, 0x100});
  s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, at + kQuadData, sizeof quad});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawStrip, 0, 4});
  s.call("nvnCommandBufferReportCounter", {cb, 0, at + kReports});

  s.call("nvnCommandBufferBindProgram", {cb, results, kComputeStages});
  s.call("nvnCommandBufferBindStorageBuffer", {cb, 5, 0, at + kOut, kOutBytes});
  s.call("nvnCommandBufferBindStorageBuffer", {cb, 5, 1, at + kVertices, kVertexBytes});
  s.call("nvnCommandBufferBindStorageBuffer", {cb, 5, 2, at + kGroups, kGroupBytes});
  s.call("nvnCommandBufferDispatchCompute", {cb, 1, 1, 1});
  s.call("nvnCommandBufferBindProgram", {cb, count, kComputeStages});
  s.call("nvnCommandBufferBindStorageBuffer", {cb, 5, 0, at + kCounter, 4});
  s.call("nvnCommandBufferDispatchComputeIndirect", {cb, at + kGroups});

  // The triangle: the colour program over the vertices the first dispatch wrote.
  s.call("nvnCommandBufferBindProgram", {cb, draw.programs[1], kAllStages});
  s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, at + kVertices, kVertexBytes});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawTriangles, 0, 3});
  s.call("nvnCommandBufferReportCounter", {cb, 0, at + kReports + 16});
  s.submit(cb);  // waits for the queue

  const u64 record = s.object(sizeof(scene_full::Result));
  scene_full::Result r{};
  std::memcpy(r.out, reinterpret_cast<const void*>(data + kOut), sizeof r.out);
  std::memcpy(&r.out2, reinterpret_cast<const void*>(data + kCounter), 4);
  std::memcpy(r.groups, reinterpret_cast<const void*>(data + kGroups), sizeof r.groups);
  for (u32 v = 0; v < 3; ++v) std::memcpy(r.vertices[v], reinterpret_cast<const void*>(data + kVertices + 32 * v), 16);
  for (u32 k = 0; k < 2; ++k) std::memcpy(&r.counters[k], reinterpret_cast<const void*>(data + kReports + 16 * k), 8);
  put(record, &r, sizeof r);
  reinterpret_cast<u64*>(out)[0] = colour;
  reinterpret_cast<u64*>(out)[1] = depth;
  reinterpret_cast<u64*>(out)[2] = record;
}
