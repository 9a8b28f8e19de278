// The busy scene as a game records it: forty programs over the draw scene's vertex
// stage, two hundred small textures in a texture pool, four colour targets, and for
// every draw its own uniform blocks, texture and program binds. Recorded once as the
// scene's lists; the benchmark that submits them writes the uniform bytes.
#include <cstring>

#include "tests/gamelib/data/scene_busy_data.h"
#include "tests/gamelib/lib/replay_scene.h"
#include "tests/gamelib/lib/replay_scene_draws.h"

namespace {

using guest::u32;
using guest::u64;
using namespace scene_busy;

constexpr u32 kRgba8 = 37, kAllStages = 0x1F;
// Offsets in the pool: the targets (from 0), the textures, then the data block: the draw
// scene's data, the fragment stages' code, the texture and sampler pools, the uniforms.
constexpr u64 kTexturesAt = 0x40000, kTextureStride = 0x1000, kDataAt = kTexturesAt + kTextures * kTextureStride,
              kCodeAt = kDataAt + guest::kDrawSceneData, kTexturePoolAt = kCodeAt + kPrograms * 0x100,
              kSamplerPoolAt = kTexturePoolAt + 0x2000, kUniformsAt = kSamplerPoolAt + 0x1000;
constexpr u64 kCommandBytes = kLists * 0x1000, kExtraObjects = 0x40000;
constexpr u32 kSamplerSlot = 1;

u64 pool_bytes(u64 draws) { return (kUniformsAt + draws * kDrawBytes + kCommandBytes + 0xffff) & ~0xffffull; }

void put(u64 at, const void* bytes, u64 size) { std::memcpy(reinterpret_cast<void*>(at), bytes, size); }

// Guest calls by name, each name looked up once.
struct Calls {
  guest::Scene& s;
  u64 bind_program = 0, bind_texture = 0, bind_uniform = 0, draw = 0;
  explicit Calls(guest::Scene& scene) : s(scene) {
    bind_program = guest::Scene::fn(s.cpu, "nvnCommandBufferBindProgram");
    bind_texture = guest::Scene::fn(s.cpu, "nvnCommandBufferBindTexture");
    bind_uniform = guest::Scene::fn(s.cpu, "nvnCommandBufferBindUniformBuffer");
    draw = guest::Scene::fn(s.cpu, "nvnCommandBufferDrawArrays");
  }
  void operator()(u64 fn, std::initializer_list<u64> args) { guest::call_with(s.cpu, fn, args, {}); }
};

}  // namespace

// x0 = work memory (scene_busy_work_bytes(draws), 4 KiB aligned), x1 = out, x2 = draws
// a list. Records the scene's kLists lists without submitting them; out: their handles,
// then the host address of the uniform blocks (draw d's at + d * kDrawBytes).
GUEST_FUNCTION(guest::kMain, "scene_busy_lists", scene_busy_lists) {
  const u64 out = cpu.x[1], draws = cpu.x[2];
  const u64 work = cpu.x[0], pool = pool_bytes(draws);
  guest::Scene s(cpu, work, pool);
  u64 extra = work + pool + guest::Scene::kObjectBytes;
  auto object = [&](u64 size) {
    const u64 at = extra;
    extra += (size + 15) & ~15ull;
    return at;
  };
  u64 colour[kTargets], targets[kTargets];
  for (u32 t = 0; t < kTargets; ++t) {
    colour[t] = s.texture(kTargetSize, kTargetSize, kRgba8);
    targets[t] = s.targets(colour[t]);
  }
  const float* c = scene::kClear;
  const u64 clear = s.floats(c[0], c[1], c[2], c[3]);
  const u64 gpu = s.call("nvnMemoryPoolGetBufferAddress", {s.pool});
  const guest::DrawScene scene = guest::draw_scene_setup(cpu, s.storage + kDataAt, gpu + kDataAt, object(guest::kDrawSceneObjects));

  // The programs: the draw scene's vertex stage and a fragment stage each.
  const u64 vertex_control = object(0x880);
  guest::call_with(cpu, guest::address_of(guest::kMain, "nvn_control_section"),
                   {vertex_control, scene::kCodeSize, 0, 0, 0, 0, 0});
  u64 programs[kPrograms];
  for (u32 p = 0; p < kPrograms; ++p) {
    fragment_code(p, reinterpret_cast<guest::u8*>(s.storage + kCodeAt + p * 0x100));
    const u64 records = object(32), control = object(0x880);
    guest::call_with(cpu, guest::address_of(guest::kMain, "nvn_control_section"),
                     {control, scene::kCodeSize, 0, 0, 0, 0, 0});
    const u64 codes[2] = {gpu + kDataAt + scene::kVertex * 0x100, gpu + kCodeAt + p * 0x100};
    const u64 controls[2] = {vertex_control, control};
    for (u32 k = 0; k < 2; ++k) {
      put(records + 16 * k, &codes[k], 8);
      put(records + 16 * k + 8, &controls[k], 8);
    }
    programs[p] = object(0x100);
    s.call("nvnProgramInitialize", {programs[p]});
    s.call("nvnProgramSetShaders", {programs[p], 2, records});
  }

  // The textures, each a colour of its own, in slots 1 to kTextures; one sampler.
  const u64 texture_pool = object(0x100), sampler_pool = object(0x100), sampler = object(0x100);
  s.call("nvnTexturePoolInitialize", {texture_pool, s.pool, kTexturePoolAt, kTextures + 1});
  s.call("nvnSamplerPoolInitialize", {sampler_pool, s.pool, kSamplerPoolAt, 16});
  for (u32 k = 0; k < kTextures; ++k) {
    const u64 at = kTexturesAt + k * kTextureStride;
    for (u32 i = 0; i < kTextureSize * kTextureSize; ++i) {
      const u32 texel = 0xff000000u | (k * 0x010307u);
      put(s.storage + at + 4 * i, &texel, 4);
    }
    std::memset(reinterpret_cast<void*>(s.builder), 0, 0x100);
    s.call("nvnTextureBuilderSetDefaults", {s.builder});
    s.call("nvnTextureBuilderSetFormat", {s.builder, kRgba8});
    s.call("nvnTextureBuilderSetSize2D", {s.builder, kTextureSize, kTextureSize});
    s.call("nvnTextureBuilderSetStorage", {s.builder, s.pool, at});
    const u64 t = object(0x100);
    s.call("nvnTextureInitialize", {t, s.builder});
    s.call("nvnTexturePoolRegisterTexture", {texture_pool, k + 1, t, 0});
  }
  std::memset(reinterpret_cast<void*>(s.builder), 0, 0x100);
  s.call("nvnSamplerBuilderSetDefaults", {s.builder});
  s.call("nvnSamplerInitialize", {sampler, s.builder});
  s.call("nvnSamplerPoolRegisterSampler", {sampler_pool, kSamplerSlot, sampler});

  const u64 uniforms = gpu + kUniformsAt;
  std::memset(reinterpret_cast<void*>(s.storage + kUniformsAt), 0, draws * kDrawBytes);
  Calls call(s);
  for (u32 list = 0; list < kLists; ++list) {
    const u64 cb = s.command_buffer();
    u32 d = 0;
    for (u32 t = 0; t < kTargets; ++t) {
      s.call("nvnCommandBufferSetRenderTargets", {cb, 1, targets[t], 0, 0, 0});
      s.call("nvnCommandBufferSetViewport", {cb, 0, 0, kTargetSize, kTargetSize});
      s.call("nvnCommandBufferSetScissor", {cb, 0, 0, kTargetSize, kTargetSize});
      s.call("nvnCommandBufferClearColor", {cb, 0, clear, 0xF});
      s.call("nvnCommandBufferBindVertexAttribState", {cb, 2, scene.attribs});
      s.call("nvnCommandBufferBindVertexStreamState", {cb, 1, scene.streams});
      s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, gpu + kDataAt + 0x1000, sizeof scene::kVertices});
      s.call("nvnCommandBufferBindChannelMaskState", {cb, scene.channels});
      s.call("nvnCommandBufferBindColorState", {cb, scene.colour});
      s.call("nvnCommandBufferBindPolygonState", {cb, scene.polygon});
      s.call("nvnCommandBufferSetTexturePool", {cb, texture_pool});
      s.call("nvnCommandBufferSetSamplerPool", {cb, sampler_pool});
      u32 bound = ~0u;
      for (const u64 end = (t + 1) * draws / kTargets; d < end; ++d) {
        // Programs are bound when they change, as a game that sorts its draws does.
        const u32 p = program_of(d, u32(draws), list);
        if (p != bound) call(call.bind_program, {cb, programs[p], kAllStages});
        bound = p;
        call(call.bind_texture, {cb, 1, 0, (texture_of(d, list) + 1) | u64(kSamplerSlot) << 20});
        call(call.bind_uniform, {cb, 0, 0, uniforms + d * kDrawBytes, kBlockBytes});
        call(call.bind_uniform, {cb, 1, 0, uniforms + d * kDrawBytes + kBlockBytes, kBlockBytes});
        call(call.draw, {cb, scene::kDrawStrip, 0, 4});
      }
    }
    reinterpret_cast<u64*>(out)[list] = s.call("nvnCommandBufferEndRecording", {cb});
  }
  reinterpret_cast<u64*>(out)[kLists] = s.storage + kUniformsAt;
}

// x0 = draws a list: x0 = the work memory the scene needs.
GUEST_FUNCTION(guest::kMain, "scene_busy_work_bytes", scene_busy_work_bytes) {
  cpu.x[0] = pool_bytes(cpu.x[0]) + guest::Scene::kObjectBytes + kExtraObjects;
}
