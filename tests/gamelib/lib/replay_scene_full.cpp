// The full scene as a game records it: the draw scene, then compute that writes results,
// the vertices of a triangle and the group counts of an indirect dispatch, the indirect
// dispatch, a draw of the compute-fed triangle, and counter reports; after waiting for
// the queue the game reads what the GPU wrote into a result record.
#include "tests/gamelib/lib/replay_scene_full.h"

#include <cstring>

#include "tests/gamelib/data/scene_data.h"

namespace guest {

namespace {

constexpr u32 kRgba8 = 37, kComputeStages = 0x20, kAllStages = 0x1F;
// Offsets from the scene's pool offset: the draw scene's data, then the compute block.
constexpr u64 kComputeAt = 0x4000;
// Offsets in the compute block.
constexpr u64 kCode = 0, kOut = 0x1000, kVertices = 0x1100, kGroups = 0x1200, kCounter = 0x1300, kReports = 0x1400,
              kQuadData = 0x1500, kTintAt = 0x1600, kTexturePool = 0x2000, kSamplerPool = 0x3000;
constexpr u32 kTextureSlot = 5, kSamplerSlot = 5;  // not the slots the draw scene names
constexpr u64 kOutBytes = 4 * scene_full::kResultCount, kVertexBytes = 3 * 32, kGroupBytes = 12;
static_assert(kComputeAt + kSamplerPool + 16 * 32 <= kFullSceneData && kDrawSceneData <= kComputeAt);

void put(u64 at, const void* bytes, u64 size) { std::memcpy(reinterpret_cast<void*>(at), bytes, size); }

u64 compute_program(Scene& s, u64 code, scene_full::Shader shader) {
  const u64 records = s.object(16), control = s.object(0x880);
  call_with(s.cpu, address_of(kMain, "nvn_control_section"), {control, scene_full::kCodeSize, 0, 0, 4, 1, 1});
  const u64 at = code + shader * 0x100;
  put(records, &at, 8);
  put(records + 8, &control, 8);
  const u64 p = s.object(0x100);
  s.call("nvnProgramInitialize", {p});
  s.call("nvnProgramSetShaders", {p, 1, records});
  return p;
}

}  // namespace

FullScene full_scene_setup(Scene& s, u64 at) {
  FullScene f;
  const u64 pool_gpu = s.call("nvnMemoryPoolGetBufferAddress", {s.pool});
  f.draw = draw_scene_setup(s.cpu, s.storage + at, pool_gpu + at, s.object(kDrawSceneObjects));
  f.data = s.storage + at + kComputeAt;
  f.gpu = pool_gpu + at + kComputeAt;
  for (u32 k = 0; k < scene_full::kShaderCount; ++k)
    scene_full::code_bytes(k, reinterpret_cast<u8*>(f.data + kCode + k * 0x100));
  std::memset(reinterpret_cast<void*>(f.data + kOut), 0, 0x500);
  put(f.data + kCounter, &scene_full::kCounterStart, 4);
  // The four-colour texture, written as block-linear and as pitch rows alike (a row of
  // two texels is 8 bytes; the second row starts at 16 in a block, at 8 in rows).
  const u64 texture = s.texture(2, 2, kRgba8);
  const u64 texels = s.storage + (s.next_storage - 0x10000);
  const u32* t = scene_full::kTexels;
  put(texels, t, 8);
  put(texels + 8, t + 2, 8);
  put(texels + 16, t + 2, 8);
  f.texture_pool = s.object(0x100);
  f.sampler_pool = s.object(0x100);
  const u64 sampler = s.object(0x100);
  s.call("nvnTexturePoolInitialize", {f.texture_pool, s.pool, at + kComputeAt + kTexturePool, 16});
  s.call("nvnSamplerPoolInitialize", {f.sampler_pool, s.pool, at + kComputeAt + kSamplerPool, 16});
  s.call("nvnTexturePoolRegisterTexture", {f.texture_pool, kTextureSlot, texture, 0});
  std::memset(reinterpret_cast<void*>(s.builder), 0, 0x100);
  s.call("nvnSamplerBuilderSetDefaults", {s.builder});
  s.call("nvnSamplerInitialize", {sampler, s.builder});
  s.call("nvnSamplerPoolRegisterSampler", {f.sampler_pool, kSamplerSlot, sampler});
  float quad[4][8] = {};
  for (u32 v = 0; v < 4; ++v) {
    quad[v][0] = scene_full::kQuad[v][0];
    quad[v][1] = scene_full::kQuad[v][1];
    quad[v][3] = 1.0f;
    quad[v][4] = float(v & 1);
    quad[v][5] = float(v >> 1);
  }
  put(f.data + kQuadData, quad, sizeof quad);
  put(f.data + kTintAt, scene_full::kQuadTint, 16);

  f.results = compute_program(s, f.gpu + kCode, scene_full::kResults);
  f.count = compute_program(s, f.gpu + kCode, scene_full::kCount);

  // Every channel written, no blending, no culling.
  f.channels = s.object(16);
  f.colour_state = s.object(64);
  f.polygon = s.object(64);
  s.call("nvnChannelMaskStateSetDefaults", {f.channels});
  s.call("nvnColorStateSetDefaults", {f.colour_state});
  s.call("nvnPolygonStateSetDefaults", {f.polygon});
  return f;
}

void full_scene_record(Scene& s, const FullScene& f, u64 cb, u64 colour, u64 depth) {
  const float* c = scene::kClear;
  const u64 at = f.gpu;
  s.call("nvnCommandBufferSetRenderTargets", {cb, 1, s.targets(colour), 0, depth, 0});
  s.call("nvnCommandBufferSetViewport", {cb, 0, 0, scene::kSize, scene::kSize});
  s.call("nvnCommandBufferSetScissor", {cb, 0, 0, scene::kSize, scene::kSize});
  s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(c[0], c[1], c[2], c[3]), 0xF});
  s.call("nvnCommandBufferClearDepthStencil", {cb, 1, 0, 0xFF}, {scene::kClearDepth});
  s.call("nvnCommandBufferBindChannelMaskState", {cb, f.channels});
  s.call("nvnCommandBufferBindColorState", {cb, f.colour_state});
  s.call("nvnCommandBufferBindPolygonState", {cb, f.polygon});
  draw_scene_record(s.cpu, f.draw, cb);
  // The textured quad.
  s.call("nvnCommandBufferSetTexturePool", {cb, f.texture_pool});
  s.call("nvnCommandBufferSetSamplerPool", {cb, f.sampler_pool});
  s.call("nvnCommandBufferBindTexture", {cb, 1, 0, kTextureSlot | u64(kSamplerSlot) << 20});
  s.call("nvnCommandBufferBindProgram", {cb, f.draw.programs[0], kAllStages});
  s.call("nvnCommandBufferBindUniformBuffer", {cb, 1, 0, at + kTintAt, 0x100});
  s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, at + kQuadData, 4 * 32});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawStrip, 0, 4});
  s.call("nvnCommandBufferReportCounter", {cb, 0, at + kReports});

  s.call("nvnCommandBufferBindProgram", {cb, f.results, kComputeStages});
  s.call("nvnCommandBufferBindStorageBuffer", {cb, 5, 0, at + kOut, kOutBytes});
  s.call("nvnCommandBufferBindStorageBuffer", {cb, 5, 1, at + kVertices, kVertexBytes});
  s.call("nvnCommandBufferBindStorageBuffer", {cb, 5, 2, at + kGroups, kGroupBytes});
  s.call("nvnCommandBufferDispatchCompute", {cb, 1, 1, 1});
  s.call("nvnCommandBufferBindProgram", {cb, f.count, kComputeStages});
  s.call("nvnCommandBufferBindStorageBuffer", {cb, 5, 0, at + kCounter, 4});
  s.call("nvnCommandBufferDispatchComputeIndirect", {cb, at + kGroups});

  // The triangle: the colour program over the vertices the first dispatch wrote.
  s.call("nvnCommandBufferBindProgram", {cb, f.draw.programs[1], kAllStages});
  s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, at + kVertices, kVertexBytes});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawTriangles, 0, 3});
  s.call("nvnCommandBufferReportCounter", {cb, 0, at + kReports + 16});
}

scene_full::Result full_scene_result(const FullScene& f) {
  scene_full::Result r{};
  std::memcpy(r.out, reinterpret_cast<const void*>(f.data + kOut), sizeof r.out);
  std::memcpy(&r.out2, reinterpret_cast<const void*>(f.data + kCounter), 4);
  std::memcpy(r.groups, reinterpret_cast<const void*>(f.data + kGroups), sizeof r.groups);
  for (u32 v = 0; v < 3; ++v) std::memcpy(r.vertices[v], reinterpret_cast<const void*>(f.data + kVertices + 32 * v), 16);
  for (u32 k = 0; k < 2; ++k) std::memcpy(&r.counters[k], reinterpret_cast<const void*>(f.data + kReports + 16 * k), 8);
  return r;
}

}  // namespace guest

namespace {

constexpr guest::u32 kColourFormat = 37, kDepthFormat = 51;
constexpr guest::u64 kPoolBytes = 0x80000, kSceneAt = 0x40000;

}  // namespace

// x0 = work memory (0x90000 bytes), x1 = out: the colour texture, the depth texture and
// the address of the scene_full::Result the game filled after its wait.
GUEST_FUNCTION(guest::kMain, "scene_full", scene_full_entry) {
  const guest::u64 out = cpu.x[1];  // before any call changes x1
  guest::Scene s(cpu, cpu.x[0], kPoolBytes);
  const guest::u64 colour = s.texture(scene::kSize, scene::kSize, kColourFormat);
  const guest::u64 depth = s.texture(scene::kSize, scene::kSize, kDepthFormat);
  const guest::FullScene f = guest::full_scene_setup(s, kSceneAt);
  const guest::u64 cb = s.command_buffer();
  guest::full_scene_record(s, f, cb, colour, depth);
  s.submit(cb);  // waits for the queue

  const guest::u64 record = s.object(sizeof(scene_full::Result));
  const scene_full::Result r = guest::full_scene_result(f);
  std::memcpy(reinterpret_cast<void*>(record), &r, sizeof r);
  reinterpret_cast<guest::u64*>(out)[0] = colour;
  reinterpret_cast<guest::u64*>(out)[1] = depth;
  reinterpret_cast<guest::u64*>(out)[2] = record;
}
