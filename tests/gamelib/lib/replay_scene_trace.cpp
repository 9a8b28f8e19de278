// The trace scene as a game records it: one list with draws made for the draw tracer's
// probes (the draw scene's own draws, huge element and instance counts, a 1360 x 765
// target, a cube map, a shadow map written then sampled through a depth-compare sampler,
// a skinned draw whose bone indices run past c8) and two dispatches of a compute stage
// that writes 2^40, 2^39, infinity and a NaN into a buffer the game reads back.
#include <cstring>

#include "tests/gamelib/data/scene_data.h"
#include "tests/gamelib/data/scene_trace_data.h"
#include "tests/gamelib/lib/replay_scene.h"
#include "tests/gamelib/lib/replay_scene_draws.h"

using guest::Scene;
using guest::u32;
using guest::u64;

namespace {

constexpr u32 kRgba8 = 37, kDepth32 = 51, kAllStages = 0x1F, kComputeStages = 0x20;
constexpr u64 kPoolBytes = 0xB00000, kDataAt = 0xA00000;
// Offsets in the trace block (after the draw scene's data block).
constexpr u64 kTraceAt = kDataAt + guest::kDrawSceneData;
constexpr u64 kCode = 0, kSkinData = 0x1000, kBonesAt = 0x1100, kValuesAt = 0x1200, kTexturePool = 0x2000,
              kSamplerPool = 0x3000, kHugeIndexData = 0x10000;
constexpr u32 kShadowSlot = 3, kCompareSampler = 3;
static_assert(kTraceAt + kHugeIndexData + 2 * scene_trace::kHugeIndices <= kPoolBytes - 0x1000);

void put(u64 at, const void* bytes, u64 size) { std::memcpy(reinterpret_cast<void*>(at), bytes, size); }

// A program of these stages: (code GPU address, code size) with local size for compute.
u64 program(Scene& s, std::initializer_list<u64> code, u32 code_size, u32 local_x = 0) {
  const u64 records = s.object(16 * code.size());
  u64 k = 0;
  for (u64 at : code) {
    const u64 control = s.object(0x880);
    guest::call_with(s.cpu, guest::address_of(guest::kMain, "nvn_control_section"),
                     {control, code_size, 0, 0, local_x, local_x ? 1u : 0u, local_x ? 1u : 0u});
    put(records + 16 * k, &at, 8);
    put(records + 16 * k + 8, &control, 8);
    ++k;
  }
  const u64 p = s.object(0x100);
  s.call("nvnProgramInitialize", {p});
  s.call("nvnProgramSetShaders", {p, code.size(), records});
  return p;
}

u64 cube_texture(Scene& s, u32 size) {
  std::memset(reinterpret_cast<void*>(s.builder), 0, 0x100);
  s.call("nvnTextureBuilderSetDefaults", {s.builder});
  s.call("nvnTextureBuilderSetTarget", {s.builder, scene_trace::kTargetCube});
  s.call("nvnTextureBuilderSetFormat", {s.builder, kRgba8});
  s.call("nvnTextureBuilderSetSize2D", {s.builder, size, size});
  s.call("nvnTextureBuilderSetDepth", {s.builder, 6});
  s.call("nvnTextureBuilderSetStorage", {s.builder, s.pool, s.next_storage});
  s.next_storage += 0x10000;
  const u64 t = s.object(0x100);
  s.call("nvnTextureInitialize", {t, s.builder});
  return t;
}

void pass(Scene& s, u64 cb, u64 colour, u64 depth, u32 width, u32 height) {
  s.call("nvnCommandBufferSetRenderTargets", {cb, colour ? 1u : 0u, colour ? s.targets(colour) : 0, 0, depth, 0});
  s.call("nvnCommandBufferSetViewport", {cb, 0, 0, width, height});
  s.call("nvnCommandBufferSetScissor", {cb, 0, 0, width, height});
  if (colour) s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(0, 0, 0, 1), 0xF});
  if (depth) s.call("nvnCommandBufferClearDepthStencil", {cb, 1, 0, 0xFF}, {1.0f});
}

}  // namespace

// x0 = work memory (0xB10000 bytes), x1 = out: the plain, scene, cube and shadow-map
// textures, then the host address of the four values the dispatch wrote, read after the
// queue finished.
GUEST_FUNCTION(guest::kMain, "scene_trace", scene_trace_fn) {
  const u64 out = cpu.x[1];  // before any call changes x1
  Scene s(cpu, cpu.x[0], kPoolBytes);
  const u64 gpu = s.call("nvnMemoryPoolGetBufferAddress", {s.pool});
  const u64 scene_target = s.texture(scene_trace::kSceneWidth, scene_trace::kSceneHeight, kRgba8);
  const u64 plain = s.texture(scene::kSize, scene::kSize, kRgba8);
  const u64 depth = s.texture(scene::kSize, scene::kSize, kDepth32);
  const u64 shadow = s.texture(scene_trace::kShadowSize, scene_trace::kShadowSize, kDepth32);
  const u64 cube = cube_texture(s, scene_trace::kCubeSize);
  const guest::DrawScene d =
      guest::draw_scene_setup(cpu, s.storage + kDataAt, gpu + kDataAt, s.object(guest::kDrawSceneObjects));

  const u64 data = s.storage + kTraceAt, at = gpu + kTraceAt;
  for (u32 k = 0; k < scene_trace::kShaderCount; ++k)
    scene_trace::code_bytes(k, reinterpret_cast<guest::u8*>(data + kCode + k * 0x100));
  put(data + kSkinData, scene_trace::kSkinVertices, sizeof scene_trace::kSkinVertices);
  float bones[scene_trace::kBones * 12];
  for (u32 b = 0; b < scene_trace::kBones; ++b)
    for (u32 r = 0; r < 3; ++r)
      for (u32 k = 0; k < 4; ++k) bones[b * 12 + r * 4 + k] = scene_trace::bone_row(b, r, k);
  put(data + kBonesAt, bones, sizeof bones);
  std::memset(reinterpret_cast<void*>(data + kValuesAt), 0, 16);
  std::memset(reinterpret_cast<void*>(data + kHugeIndexData), 0, 2 * scene_trace::kHugeIndices);

  const u64 scene_code = gpu + kDataAt;  // the draw scene's stage code comes first in its block
  const u64 colour_fs = scene_code + scene::kColourFragment * 0x100, scene_vs = scene_code + scene::kVertex * 0x100;
  const u64 skinned = program(s, {at + kCode + scene_trace::kSkinVertex * 0x100, colour_fs}, scene_trace::kCodeSize);
  const u64 shadowed = program(s, {scene_vs, at + kCode + scene_trace::kShadowFragment * 0x100}, scene_trace::kCodeSize);
  const u64 depth_only = program(s, {scene_vs}, scene::kCodeSize);
  const u64 values = program(s, {at + kCode + scene_trace::kValues * 0x100}, scene_trace::kCodeSize, 1);

  // The shadow map behind a depth-compare sampler.
  const u64 texture_pool = s.object(0x100), sampler_pool = s.object(0x100), sampler = s.object(0x100);
  s.call("nvnTexturePoolInitialize", {texture_pool, s.pool, kTraceAt + kTexturePool, 16});
  s.call("nvnSamplerPoolInitialize", {sampler_pool, s.pool, kTraceAt + kSamplerPool, 16});
  s.call("nvnTexturePoolRegisterTexture", {texture_pool, kShadowSlot, shadow, 0});
  std::memset(reinterpret_cast<void*>(s.builder), 0, 0x100);
  s.call("nvnSamplerBuilderSetDefaults", {s.builder});
  s.call("nvnSamplerBuilderSetCompare", {s.builder, scene_trace::kCompareRef, scene_trace::kCompareLess});
  s.call("nvnSamplerInitialize", {sampler, s.builder});
  s.call("nvnSamplerPoolRegisterSampler", {sampler_pool, kCompareSampler, sampler});
  // Skinned vertices: position, then four 8-bit bone indices.
  const u64 skin_attribs = s.object(8), skin_stream = s.object(8), no_depth = s.object(64);
  s.call("nvnVertexAttribStateSetDefaults", {skin_attribs});
  s.call("nvnVertexAttribStateSetFormat", {skin_attribs, scene::kFormatRgba32f, 0});
  s.call("nvnVertexAttribStateSetStreamIndex", {skin_attribs, 0});
  s.call("nvnVertexAttribStateSetDefaults", {skin_attribs + 4});
  s.call("nvnVertexAttribStateSetFormat", {skin_attribs + 4, scene_trace::kFormatRgba8ui, 16});
  s.call("nvnVertexAttribStateSetStreamIndex", {skin_attribs + 4, 0});
  s.call("nvnVertexStreamStateSetDefaults", {skin_stream});
  s.call("nvnVertexStreamStateSetStride", {skin_stream, sizeof(scene_trace::SkinVertex)});
  s.call("nvnDepthStencilStateSetDefaults", {no_depth});

  const u64 cb = s.command_buffer();
  // The draw scene (an indexed draw among its draws), then the huge draws.
  pass(s, cb, plain, depth, scene::kSize, scene::kSize);
  guest::draw_scene_record(cpu, d, cb);
  s.call("nvnCommandBufferBindProgram", {cb, d.programs[1], kAllStages});
  s.call("nvnCommandBufferDrawElements",
         {cb, scene::kDrawTriangles, scene_trace::kIndexU16, scene_trace::kHugeIndices, at + kHugeIndexData});
  s.call("nvnCommandBufferDrawArraysInstanced", {cb, scene::kDrawTriangles, 4, 3, 0, scene_trace::kManyInstances});
  // The 16:9 scene target and the cube map, without depth.
  s.call("nvnCommandBufferBindDepthStencilState", {cb, no_depth});
  pass(s, cb, scene_target, 0, scene_trace::kSceneWidth, scene_trace::kSceneHeight);
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawTriangles, 4, 3});
  pass(s, cb, cube, 0, scene_trace::kCubeSize, scene_trace::kCubeSize);
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawTriangles, 4, 3});
  // The shadow map: written by a depth-only draw, then sampled.
  s.call("nvnCommandBufferBindDepthStencilState", {cb, d.depth_state});
  pass(s, cb, 0, shadow, scene_trace::kShadowSize, scene_trace::kShadowSize);
  s.call("nvnCommandBufferBindProgram", {cb, depth_only, kAllStages});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawTriangles, 4, 3});
  s.call("nvnCommandBufferBindDepthStencilState", {cb, no_depth});
  pass(s, cb, plain, 0, scene::kSize, scene::kSize);
  s.call("nvnCommandBufferSetTexturePool", {cb, texture_pool});
  s.call("nvnCommandBufferSetSamplerPool", {cb, sampler_pool});
  s.call("nvnCommandBufferBindTexture", {cb, 1, 0, kShadowSlot | u64(kCompareSampler) << 20});
  s.call("nvnCommandBufferBindProgram", {cb, shadowed, kAllStages});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawStrip, 0, 4});
  // The skinned draw, its bones in c8.
  s.call("nvnCommandBufferBindVertexAttribState", {cb, 2, skin_attribs});
  s.call("nvnCommandBufferBindVertexStreamState", {cb, 1, skin_stream});
  s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, at + kSkinData, sizeof scene_trace::kSkinVertices});
  s.call("nvnCommandBufferBindUniformBuffer", {cb, 0, 5, at + kBonesAt, sizeof bones});
  s.call("nvnCommandBufferBindProgram", {cb, skinned, kAllStages});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawStrip, 0, 4});
  // The values, twice.
  s.call("nvnCommandBufferBindProgram", {cb, values, kComputeStages});
  s.call("nvnCommandBufferBindStorageBuffer", {cb, 5, 0, at + kValuesAt, 16});
  s.call("nvnCommandBufferDispatchCompute", {cb, 1, 1, 1});
  s.call("nvnCommandBufferDispatchCompute", {cb, 1, 1, 1});
  s.submit(cb);

  u64* o = reinterpret_cast<u64*>(out);
  o[0] = plain;
  o[1] = scene_target;
  o[2] = cube;
  o[3] = shadow;
  o[4] = data + kValuesAt;
}
