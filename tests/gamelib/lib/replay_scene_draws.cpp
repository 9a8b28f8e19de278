// The draw scene as a game records it: programs from stage code in its memory pool and
// control sections beside its objects, vertex and index data and uniform blocks in the
// pool, and one list a frame into a target of its own.
#include "tests/gamelib/lib/replay_scene_draws.h"

#include <cstring>
#include <iterator>

#include "tests/gamelib/data/scene_data.h"
#include "tests/gamelib/lib/replay_scene.h"

namespace guest {

namespace {

// Offsets in the data block.
constexpr u64 kCode = 0, kVertexData = 0x1000, kIndexData = 0x2000, kTransformAt = 0x3000, kQuadTintAt = 0x3100,
              kTintAt = 0x3200;
constexpr u64 kUniformBytes = 0x100;
// Names no texture: the scene sets no texture pool.
constexpr u64 kUnresolvedHandle = (1ull << 20) | 1;

void put(u64 at, const void* bytes, u64 size) { std::memcpy(reinterpret_cast<void*>(at), bytes, size); }

u64 nvn(CPU& cpu, const char* name, std::initializer_list<u64> args, std::initializer_list<float> floats = {}) {
  return call_with(cpu, Scene::fn(cpu, name), args, floats);
}

}  // namespace

DrawScene draw_scene_setup(CPU& cpu, u64 data, u64 gpu, u64 objects) {
  DrawScene d;
  d.data = data;
  d.gpu = gpu;
  std::memset(reinterpret_cast<void*>(objects), 0, kDrawSceneObjects);
  u64 next = objects;
  auto object = [&](u64 size) {
    const u64 at = next;
    next += (size + 15) & ~15ull;
    return at;
  };
  for (u32 k = 0; k < scene::kShaderCount; ++k) scene::code_bytes(k, reinterpret_cast<u8*>(data + kCode + k * 0x100));
  put(data + kVertexData, scene::kVertices, sizeof scene::kVertices);
  put(data + kIndexData, scene::kIndices, sizeof scene::kIndices);
  put(data + kTransformAt, scene::kTransform, 16);
  put(data + kQuadTintAt, scene::kQuadTint, 16);

  const scene::Shader fragments[3] = {scene::kTexturedFragment, scene::kColourFragment, scene::kTintFragment};
  for (int p = 0; p < 3; ++p) {
    const u64 records = object(32);
    const scene::Shader stages[2] = {scene::kVertex, fragments[p]};
    for (int k = 0; k < 2; ++k) {
      const u64 control = object(0x880);
      call_with(cpu, address_of(kMain, "nvn_control_section"), {control, scene::kCodeSize, 0, 0, 0, 0, 0});
      const u64 code = gpu + kCode + stages[k] * 0x100;
      put(records + 16 * k, &code, 8);
      put(records + 16 * k + 8, &control, 8);
    }
    d.programs[p] = object(0x100);
    nvn(cpu, "nvnProgramInitialize", {d.programs[p]});
    nvn(cpu, "nvnProgramSetShaders", {d.programs[p], 2, records});
  }

  d.attribs = object(8);
  d.streams = object(8);
  d.depth_state = object(64);
  d.tint_b = object(16);
  d.channels = object(16);
  d.colour = object(64);
  d.polygon = object(64);
  nvn(cpu, "nvnChannelMaskStateSetDefaults", {d.channels});
  nvn(cpu, "nvnColorStateSetDefaults", {d.colour});
  nvn(cpu, "nvnPolygonStateSetDefaults", {d.polygon});
  for (u32 a = 0; a < 2; ++a) {
    nvn(cpu, "nvnVertexAttribStateSetDefaults", {d.attribs + 4 * a});
    nvn(cpu, "nvnVertexAttribStateSetFormat", {d.attribs + 4 * a, scene::kFormatRgba32f, 16 * a});
    nvn(cpu, "nvnVertexAttribStateSetStreamIndex", {d.attribs + 4 * a, 0});
  }
  nvn(cpu, "nvnVertexStreamStateSetDefaults", {d.streams});
  nvn(cpu, "nvnVertexStreamStateSetStride", {d.streams, sizeof(scene::Vertex)});
  nvn(cpu, "nvnDepthStencilStateSetDefaults", {d.depth_state});
  nvn(cpu, "nvnDepthStencilStateSetDepthTestEnable", {d.depth_state, 1});
  nvn(cpu, "nvnDepthStencilStateSetDepthWriteEnable", {d.depth_state, 1});
  nvn(cpu, "nvnDepthStencilStateSetDepthFunc", {d.depth_state, scene::kDepthLess});
  put(d.tint_b, scene::kTintB, 16);
  return d;
}

void draw_scene_record(CPU& cpu, const DrawScene& d, u64 cb, u32 rounds, u32 last_count) {
  // The update of an earlier frame left tint B in the block.
  put(d.data + kTintAt, scene::kTintA, 16);
  nvn(cpu, "nvnCommandBufferBindVertexAttribState", {cb, 2, d.attribs});
  nvn(cpu, "nvnCommandBufferBindVertexStreamState", {cb, 1, d.streams});
  nvn(cpu, "nvnCommandBufferBindVertexBuffer", {cb, 0, d.gpu + kVertexData, sizeof scene::kVertices});
  nvn(cpu, "nvnCommandBufferBindDepthStencilState", {cb, d.depth_state});
  nvn(cpu, "nvnCommandBufferBindChannelMaskState", {cb, d.channels});
  nvn(cpu, "nvnCommandBufferBindColorState", {cb, d.colour});
  nvn(cpu, "nvnCommandBufferBindPolygonState", {cb, d.polygon});
  nvn(cpu, "nvnCommandBufferBindUniformBuffer", {cb, 0, 0, d.gpu + kTransformAt, kUniformBytes});
  nvn(cpu, "nvnCommandBufferBindTexture", {cb, 1, 0, kUnresolvedHandle});
  for (u32 r = 0; r < rounds; ++r)
    for (const scene::Draw& draw : scene::kDraws) {
      nvn(cpu, "nvnCommandBufferBindProgram", {cb, d.programs[draw.program], 0x1F});
      if (draw.program != scene::Draw::kColour)
        nvn(cpu, "nvnCommandBufferBindUniformBuffer",
            {cb, 1, 0, d.gpu + (draw.program == scene::Draw::kTextured ? kQuadTintAt : kTintAt), kUniformBytes});
      if (draw.tint_b) nvn(cpu, "nvnCommandBufferUpdateUniformBuffer", {cb, d.gpu + kTintAt, kUniformBytes, 0, 16, d.tint_b});
      const u64 mode = draw.strip ? scene::kDrawStrip : scene::kDrawTriangles;
      if (draw.indexed)
        nvn(cpu, "nvnCommandBufferDrawElements", {cb, mode, scene::kIndexU8, draw.count, d.gpu + kIndexData});
      else
        nvn(cpu, "nvnCommandBufferDrawArrays",
            {cb, mode, draw.first, last_count && &draw == std::end(scene::kDraws) - 1 ? last_count : draw.count});
    }
}

}  // namespace guest

namespace {

constexpr guest::u32 kRgba8 = 37, kDepth32 = 51;
constexpr guest::u64 kPoolBytes = 0x80000, kDataAt = 0x40000;

// The scene's targets and data in a pool of kPoolBytes: three colour targets, the
// depth target, the data block.
struct Frames {
  guest::Scene s;
  guest::u64 colour[scene::kFrames], depth;
  guest::DrawScene draw;

  Frames(guest::CPU& cpu, guest::u64 work) : s(cpu, work, kPoolBytes) {
    for (guest::u64& c : colour) c = s.texture(scene::kSize, scene::kSize, kRgba8);
    depth = s.texture(scene::kSize, scene::kSize, kDepth32);
    const guest::u64 gpu = s.call("nvnMemoryPoolGetBufferAddress", {s.pool});
    draw = guest::draw_scene_setup(cpu, s.storage + kDataAt, gpu + kDataAt, s.object(guest::kDrawSceneObjects));
  }
  // A list into colour target f: targets, viewport, scissor, clears, then the draws.
  guest::u64 list(guest::u32 f, guest::u32 rounds, guest::u32 last_count = 0) {
    const guest::u64 cb = s.command_buffer();
    const float* c = scene::kClear;
    s.call("nvnCommandBufferSetRenderTargets", {cb, 1, s.targets(colour[f]), 0, depth, 0});
    s.call("nvnCommandBufferSetViewport", {cb, 0, 0, scene::kSize, scene::kSize});
    s.call("nvnCommandBufferSetScissor", {cb, 0, 0, scene::kSize, scene::kSize});
    s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(c[0], c[1], c[2], c[3]), 0xF});
    s.call("nvnCommandBufferClearDepthStencil", {cb, 1, 0, 0xFF}, {scene::kClearDepth});
    guest::draw_scene_record(s.cpu, draw, cb, rounds, last_count);
    return cb;
  }
};

}  // namespace

// x0 = work memory (0x90000 bytes), x1 = out: the three frames' colour textures, then
// the depth texture. Each frame is one list into its own colour target, submitted alone.
GUEST_FUNCTION(guest::kMain, "scene_draws", scene_draws) {
  const guest::u64 out = cpu.x[1];  // before any call changes x1
  Frames frames(cpu, cpu.x[0]);
  for (guest::u32 f = 0; f < scene::kFrames; ++f) frames.s.submit(frames.list(f, 1));
  for (guest::u32 f = 0; f < scene::kFrames; ++f) reinterpret_cast<guest::u64*>(out)[f] = frames.colour[f];
  reinterpret_cast<guest::u64*>(out)[scene::kFrames] = frames.depth;
}

// x0 = work memory (0x90000 bytes), x1 = out: the first frame with 2^31 - 1 vertices
// asked for by its last draw, submitted; out: its colour texture.
GUEST_FUNCTION(guest::kMain, "scene_draws_hostile", scene_draws_hostile) {
  const guest::u64 out = cpu.x[1];
  Frames frames(cpu, cpu.x[0]);
  frames.s.submit(frames.list(0, 1, 0x7fffffff));
  reinterpret_cast<guest::u64*>(out)[0] = frames.colour[0];
}

// x0 = work memory (0x90000 bytes), x1 = out, x2 = rounds. Records one list of the
// first frame with that many rounds of the draws, without submitting it; out: the
// list's handle, then the colour and the depth texture.
GUEST_FUNCTION(guest::kMain, "scene_draws_list", scene_draws_list) {
  const guest::u64 out = cpu.x[1], rounds = cpu.x[2];
  Frames frames(cpu, cpu.x[0]);
  const guest::u64 cb = frames.list(0, guest::u32(rounds));
  reinterpret_cast<guest::u64*>(out)[0] = frames.s.call("nvnCommandBufferEndRecording", {cb});
  reinterpret_cast<guest::u64*>(out)[1] = frames.colour[0];
  reinterpret_cast<guest::u64*>(out)[2] = frames.depth;
}
