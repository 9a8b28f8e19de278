// The ultrawide scene: a 3D pass into a 1280 x 720 scene image, then an interface pass
// into a second such target (both RGBA8 with texture flag 8, the game's own render
// targets) with an interface quad of eight vertices over the scene image, a full-screen
// copy of six vertices from it, and a six-vertex element from a small texture; then, over
// the whole target, the ultrawide scene's own six-vertex element in the tint colour and a
// band whose fragment stage divides gl_FragCoord.x by the support block's render scale.
#include "tests/gamelib/data/scene_data.h"
#include "tests/gamelib/data/scene_uw_data.h"
#include "tests/gamelib/lib/replay_scene.h"
#include "tests/gamelib/lib/replay_scene_draws.h"

using guest::Scene;
using guest::u32;
using guest::u64;

namespace {

constexpr u32 kRgba8 = 37, kFlagCompressible = 8, kWidth = 1280, kHeight = 720;
constexpr u64 kPoolBytes = 0x1000000;
// Pool offsets: the two targets take 0x710000 each, then the small texture, the
// descriptor pools and the draw scene's data block.
constexpr u64 kSmallAt = 0xE20000, kDescriptorsAt = 0xE30000, kDataAt = 0xE40000;
// The scene's data block: its vertex stage's transform and the textured stage's tint.
constexpr u64 kTransformAt = 0x3000, kTintAt = 0x3100;
// After it, the ultrawide draws' block: stage code, vertices, the element's tint.
constexpr u64 kUwAt = kDataAt + guest::kDrawSceneData, kUwCode = 0, kUwVertices = 0x200, kUwTint = 0x400;

u64 texture(Scene& s, u32 width, u32 height, u32 flags, u64 storage) {
  std::memset(reinterpret_cast<void*>(s.builder), 0, 0x100);
  s.call("nvnTextureBuilderSetDefaults", {s.builder});
  s.call("nvnTextureBuilderSetFlags", {s.builder, flags});
  s.call("nvnTextureBuilderSetFormat", {s.builder, kRgba8});
  s.call("nvnTextureBuilderSetSize2D", {s.builder, width, height});
  s.call("nvnTextureBuilderSetStorage", {s.builder, s.pool, storage});
  const u64 t = s.object(0x100);
  s.call("nvnTextureInitialize", {t, s.builder});
  return t;
}

// A program of two stages whose code lies at these GPU addresses.
u64 program(Scene& s, u64 vertex_code, u64 fragment_code) {
  const u64 records = s.object(32);
  const u64 code[2] = {vertex_code, fragment_code};
  for (int k = 0; k < 2; ++k) {
    const u64 control = s.object(0x880);
    guest::call_with(s.cpu, guest::address_of(guest::kMain, "nvn_control_section"),
                     {control, scene_uw::kCodeSize, 0, 0, 0, 0, 0});
    std::memcpy(reinterpret_cast<void*>(records + 16 * k), &code[k], 8);
    std::memcpy(reinterpret_cast<void*>(records + 16 * k + 8), &control, 8);
  }
  const u64 p = s.object(0x100);
  s.call("nvnProgramInitialize", {p});
  s.call("nvnProgramSetShaders", {p, 2, records});
  return p;
}

}  // namespace

// x0 = work memory (0x1011000 bytes), x1 = out: the scene image, the interface target.
GUEST_FUNCTION(guest::kMain, "scene_ultrawide", scene_ultrawide) {
  const u64 out = cpu.x[1];  // before any call changes x1
  Scene s(cpu, cpu.x[0], kPoolBytes);
  const u64 image = texture(s, kWidth, kHeight, kFlagCompressible, 0);
  const u64 interface = texture(s, kWidth, kHeight, kFlagCompressible, 0x710000);
  const u64 small = texture(s, 64, 64, 0, kSmallAt);
  const u64 gpu = s.call("nvnMemoryPoolGetBufferAddress", {s.pool});
  const guest::DrawScene d =
      guest::draw_scene_setup(cpu, s.storage + kDataAt, gpu + kDataAt, s.object(guest::kDrawSceneObjects));

  // Slot 1 the scene image, slot 2 the small texture; sampler 1 the defaults.
  const u64 textures = s.object(0x100), samplers = s.object(0x100), sampler = s.object(0x100);
  s.call("nvnTexturePoolInitialize", {textures, s.pool, kDescriptorsAt, 16});
  s.call("nvnSamplerPoolInitialize", {samplers, s.pool, kDescriptorsAt + 0x1000, 16});
  s.call("nvnTexturePoolRegisterTexture", {textures, 1, image, 0});
  s.call("nvnTexturePoolRegisterTexture", {textures, 2, small, 0});
  s.call("nvnSamplerBuilderSetDefaults", {sampler});
  s.call("nvnSamplerPoolRegisterSamplerBuilder", {samplers, 1, sampler});
  const u64 flat = s.object(64);
  s.call("nvnDepthStencilStateSetDefaults", {flat});

  // The ultrawide draws' block and programs: the element stage with the draw scene's tint
  // stage, and with the gl_FragCoord.x stage.
  const u64 uw = s.storage + kUwAt, uw_gpu = gpu + kUwAt;
  for (u32 k = 0; k < scene_uw::kShaderCount; ++k)
    scene_uw::code_bytes(k, reinterpret_cast<guest::u8*>(uw + kUwCode + k * 0x100));
  std::memcpy(reinterpret_cast<void*>(uw + kUwVertices), scene_uw::kVertices, sizeof scene_uw::kVertices);
  std::memcpy(reinterpret_cast<void*>(uw + kUwTint), scene_uw::kElementTint, 16);
  const u64 element_code = uw_gpu + kUwCode + scene_uw::kElementVertex * 0x100;
  const u64 element_program = program(s, element_code, d.gpu + scene::kTintFragment * 0x100);
  const u64 band_program = program(s, element_code, uw_gpu + kUwCode + scene_uw::kFragCoordFragment * 0x100);

  // The 3D pass: the depth-tested triangle of the draw scene.
  u64 cb = s.command_buffer();
  s.call("nvnCommandBufferSetRenderTargets", {cb, 1, s.targets(image), 0, 0, 0});
  s.call("nvnCommandBufferSetViewport", {cb, 0, 0, kWidth, kHeight});
  s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(0, 0.25f, 0.5f, 1), 0xF});
  s.call("nvnCommandBufferBindVertexAttribState", {cb, 2, d.attribs});
  s.call("nvnCommandBufferBindVertexStreamState", {cb, 1, d.streams});
  s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, d.gpu + 0x1000, sizeof scene::kVertices});
  s.call("nvnCommandBufferBindUniformBuffer", {cb, 0, 0, d.gpu + kTransformAt, 0x100});
  s.call("nvnCommandBufferBindDepthStencilState", {cb, d.depth_state});
  s.call("nvnCommandBufferBindProgram", {cb, d.programs[1], 0x1F});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawTriangles, 4, 3});
  s.submit(cb);

  // The interface pass, scissored as a menu panel would be.
  cb = s.command_buffer();
  s.call("nvnCommandBufferSetRenderTargets", {cb, 1, s.targets(interface), 0, 0, 0});
  s.call("nvnCommandBufferSetViewport", {cb, 0, 0, kWidth, kHeight});
  s.call("nvnCommandBufferSetScissor", {cb, 100, 0, 200, kHeight});
  s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(0, 0, 0, 0), 0xF});
  s.call("nvnCommandBufferSetTexturePool", {cb, textures});
  s.call("nvnCommandBufferSetSamplerPool", {cb, samplers});
  s.call("nvnCommandBufferBindVertexAttribState", {cb, 2, d.attribs});
  s.call("nvnCommandBufferBindVertexStreamState", {cb, 1, d.streams});
  s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, d.gpu + 0x1000, sizeof scene::kVertices});
  s.call("nvnCommandBufferBindUniformBuffer", {cb, 0, 0, d.gpu + kTransformAt, 0x100});
  s.call("nvnCommandBufferBindUniformBuffer", {cb, 1, 0, d.gpu + kTintAt, 0x100});
  s.call("nvnCommandBufferBindDepthStencilState", {cb, flat});
  s.call("nvnCommandBufferBindProgram", {cb, d.programs[0], 0x1F});
  s.call("nvnCommandBufferBindTexture", {cb, 1, 0, 1 | (1ull << 20)});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawStrip, 11, 8});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawTriangles, 0, 6});
  s.call("nvnCommandBufferBindTexture", {cb, 1, 0, 2 | (1ull << 20)});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawTriangles, 0, 6});
  // The ultrawide draws, unscissored, with every channel written.
  s.call("nvnCommandBufferSetScissor", {cb, 0, 0, kWidth, kHeight});
  s.call("nvnCommandBufferBindChannelMaskState", {cb, d.channels});
  s.call("nvnCommandBufferBindColorState", {cb, d.colour});
  s.call("nvnCommandBufferBindPolygonState", {cb, d.polygon});
  s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, uw_gpu + kUwVertices, sizeof scene_uw::kVertices});
  s.call("nvnCommandBufferBindUniformBuffer", {cb, 1, 0, uw_gpu + kUwTint, 0x100});
  s.call("nvnCommandBufferBindProgram", {cb, element_program, 0x1F});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawTriangles, scene_uw::kElementFirst, scene_uw::kElementCount});
  s.call("nvnCommandBufferBindProgram", {cb, band_program, 0x1F});
  s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawStrip, scene_uw::kBandFirst, scene_uw::kBandCount});
  s.submit(cb);
  reinterpret_cast<u64*>(out)[0] = image;
  reinterpret_cast<u64*>(out)[1] = interface;
}
