// Scenes the replay tests run as a game records them: render targets in a memory pool,
// lists with clears, draws and calls, submitted and finished on a queue.
#include "tests/gamelib/lib/replay_scene.h"

using guest::kMain;
using guest::Scene;
using guest::u32;
using guest::u64;

namespace {

constexpr u32 kRgba8 = 37, kDepth32 = 51, kDepth32Stencil8 = 53;

}  // namespace

// x0 = work memory, x1 = out: colour and depth-stencil textures. Targets, a red clear,
// a depth-stencil clear (0.25, stencil 9) and a draw.
GUEST_FUNCTION(kMain, "scene_clears", scene_clears) {
  const u64 out = cpu.x[1];  // before any call changes x1
  Scene s(cpu, cpu.x[0]);
  const u64 colour = s.texture(64, 64, kRgba8), depth = s.texture(64, 64, kDepth32Stencil8);
  const u64 cb = s.command_buffer();
  s.call("nvnCommandBufferSetRenderTargets", {cb, 1, s.targets(colour), 0, depth, 0});
  s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(1, 0, 0, 1), 0xF});
  s.call("nvnCommandBufferClearDepthStencil", {cb, 1, 9, 0xFF}, {0.25f});
  s.call("nvnCommandBufferBindProgram", {cb, 0x5000, 0x1F});
  s.call("nvnCommandBufferDrawArrays", {cb, 4, 0, 3});
  s.submit(cb);
  reinterpret_cast<u64*>(out)[0] = colour;
  reinterpret_cast<u64*>(out)[1] = depth;
}

// x0 = work memory, x1 = out: the colour texture. A full clear and a draw, then a clear of
// red and green only into the open pass.
GUEST_FUNCTION(kMain, "scene_masked_clear", scene_masked_clear) {
  const u64 out = cpu.x[1];  // before any call changes x1
  Scene s(cpu, cpu.x[0]);
  const u64 colour = s.texture(32, 32, kRgba8);
  const u64 cb = s.command_buffer();
  s.call("nvnCommandBufferSetRenderTargets", {cb, 1, s.targets(colour), 0, 0, 0});
  s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(0, 0, 0, 0), 0xF});
  s.call("nvnCommandBufferBindProgram", {cb, 0x5000, 0x1F});
  s.call("nvnCommandBufferDrawArrays", {cb, 4, 0, 3});
  s.call("nvnCommandBufferClearColor", {cb, 0, s.floats(1, 1, 1, 1), 0x3});
  s.submit(cb);
  reinterpret_cast<u64*>(out)[0] = colour;
}

// x0 = work memory, x1 = out: the two depth textures. Two depth-only passes in one
// submission, the second larger, each only a clear; then the first again.
GUEST_FUNCTION(kMain, "scene_depth_only", scene_depth_only) {
  const u64 out = cpu.x[1];  // before any call changes x1
  Scene s(cpu, cpu.x[0]);
  const u64 small = s.texture(16, 16, kDepth32), large = s.texture(48, 48, kDepth32);
  u64 cb = s.command_buffer();
  s.call("nvnCommandBufferSetRenderTargets", {cb, 0, 0, 0, small, 0});
  s.call("nvnCommandBufferClearDepthStencil", {cb, 1, 0, 0}, {0.5f});
  s.call("nvnCommandBufferSetRenderTargets", {cb, 0, 0, 0, large, 0});
  s.call("nvnCommandBufferClearDepthStencil", {cb, 1, 0, 0}, {0.25f});
  s.submit(cb);
  cb = s.command_buffer();
  s.call("nvnCommandBufferSetRenderTargets", {cb, 0, 0, 0, small, 0});
  s.call("nvnCommandBufferClearDepthStencil", {cb, 1, 0, 0}, {0.125f});
  s.submit(cb);
  reinterpret_cast<u64*>(out)[0] = small;
  reinterpret_cast<u64*>(out)[1] = large;
}

// x0 = work memory. Nine lists, each setting a viewport x of its depth and calling the
// next; the first also calls an unknown handle 2,000 times. Submits the first.
GUEST_FUNCTION(kMain, "scene_calls", scene_calls) {
  Scene s(cpu, cpu.x[0]);
  u64 next = 0;
  for (int depth = 9; depth >= 0; --depth) {
    const u64 cb = s.command_buffer();
    s.call("nvnCommandBufferSetViewport", {cb, u64(depth), 0, 64, 64});
    if (next) {
      const u64 handle = s.object(8);
      *reinterpret_cast<u64*>(handle) = next;
      s.call("nvnCommandBufferCallCommands", {cb, 1, handle});
    }
    if (depth == 0) {
      const u64 unknown = s.object(8);
      *reinterpret_cast<u64*>(unknown) = 0xdead;
      for (int k = 0; k < 2000; ++k) s.call("nvnCommandBufferCallCommands", {cb, 1, unknown});
      s.submit(cb);
      break;
    }
    next = s.call("nvnCommandBufferEndRecording", {cb});
  }
}
