// The demo's frames, drawn as a game draws them: a memory pool with three 64 x 64 window
// textures and a depth texture, a window over them, and per frame one recorded list
// (targets, a clear, from the second frame on the draw scene's depth-tested geometry, a
// counter report) submitted, fenced, waited for and presented.
#include <cstring>

#include "tests/gamelib/data/scene_data.h"
#include "tests/gamelib/lib/guest.h"
#include "tests/gamelib/lib/replay_scene_draws.h"

using guest::kMain;
using guest::u32;
using guest::u64;

namespace {

constexpr u64 kPoolSize = 0x80000;
constexpr u64 kTextureBytes = 0x10000;
// Pool offsets: the window textures, the depth texture, command memory, the counter
// report, the draw scene's data.
constexpr u64 kDepthAt = 3 * kTextureBytes, kCommandsAt = 0x40000, kReportAt = 0x48000, kSceneAt = 0x50000;
constexpr u32 kFormatRgba8 = 37, kFormatDepth32 = 51;

u64 fn(nx::CPU& cpu, const char* name) {
  cpu.x[0] = reinterpret_cast<u64>(name);
  guest::call(cpu, guest::address_of(kMain, "nvn_lookup"));
  return cpu.x[0];
}

}  // namespace

// x0 = 0x90000 bytes of guest memory, 4 KiB aligned; x1 = frames to draw (at most 8).
// Answers x0 = the last counter report's count.
GUEST_FUNCTION(kMain, "demo_frames", demo_frames) {
  const u64 work = cpu.x[0], frames = cpu.x[1];
  auto call = [&](const char* name, std::initializer_list<u64> args, std::initializer_list<float> floats = {}) {
    return guest::call_with(cpu, fn(cpu, name), args, floats);
  };
  const u64 storage = work, objects = work + kPoolSize;
  u64 builder = objects, pool = objects + 0x100, window = objects + 0x200, queue = objects + 0x300,
      sync = objects + 0x400, cb = objects + 0x500, textures = objects + 0x600, array = objects + 0x900,
      handle = objects + 0x940, index = objects + 0x948, colour = objects + 0x950, commands = objects + 0x1000,
      depth = objects + 0x2000, scene_objects = objects + 0x2100;
  std::memset(reinterpret_cast<void*>(objects), 0, 0x1000);

  call("nvnMemoryPoolBuilderSetDefaults", {builder});
  call("nvnMemoryPoolBuilderSetStorage", {builder, storage, kPoolSize});
  call("nvnMemoryPoolInitialize", {pool, builder});
  const u64 gpu = call("nvnMemoryPoolGetBufferAddress", {pool});

  for (u64 i = 0; i < 3; ++i) {
    std::memset(reinterpret_cast<void*>(builder), 0, 0x100);
    call("nvnTextureBuilderSetDefaults", {builder});
    call("nvnTextureBuilderSetFormat", {builder, kFormatRgba8});
    call("nvnTextureBuilderSetSize2D", {builder, 64, 64});
    call("nvnTextureBuilderSetStorage", {builder, pool, i * kTextureBytes});
    const u64 texture = textures + i * 0x100;
    call("nvnTextureInitialize", {texture, builder});
    reinterpret_cast<u64*>(array)[i] = texture;
  }
  std::memset(reinterpret_cast<void*>(builder), 0, 0x100);
  call("nvnTextureBuilderSetDefaults", {builder});
  call("nvnTextureBuilderSetFormat", {builder, kFormatDepth32});
  call("nvnTextureBuilderSetSize2D", {builder, 64, 64});
  call("nvnTextureBuilderSetStorage", {builder, pool, kDepthAt});
  call("nvnTextureInitialize", {depth, builder});
  const guest::DrawScene scene = guest::draw_scene_setup(cpu, storage + kSceneAt, gpu + kSceneAt, scene_objects);
  call("nvnWindowBuilderSetDefaults", {builder});
  call("nvnWindowBuilderSetTextures", {builder, 3, array});
  call("nvnWindowBuilderSetNumActiveTextures", {builder, 3});
  call("nvnWindowBuilderSetPresentInterval", {builder, 1});
  call("nvnWindowInitialize", {window, builder});

  call("nvnQueueInitialize", {queue, 0});
  call("nvnSyncInitialize", {sync, 0});
  call("nvnCommandBufferInitialize", {cb, 0});
  call("nvnCommandBufferAddCommandMemory", {cb, pool, kCommandsAt, 0x8000});
  call("nvnCommandBufferAddControlMemory", {cb, commands, 0x1000});

  const u64 report = gpu + kReportAt;
  for (u64 f = 0; f < frames && f < 8; ++f) {
    call("nvnWindowAcquireTexture", {window, sync, index});
    call("nvnSyncWait", {sync, ~0ull});
    const u32 slot = *reinterpret_cast<const u32*>(index);
    const float c[4] = {0.25f * float(f), 0.5f, 1.0f - 0.25f * float(f), 1.0f};
    std::memcpy(reinterpret_cast<void*>(colour), c, sizeof c);
    call("nvnCommandBufferBeginRecording", {cb});
    // The first frame is its clear colour alone.
    call("nvnCommandBufferSetRenderTargets", {cb, 1, array + 8 * slot, 0, f ? depth : 0, 0});
    call("nvnCommandBufferClearColor", {cb, 0, colour, 0xF});
    if (f) {
      call("nvnCommandBufferSetViewport", {cb, 0, 0, 64, 64});
      call("nvnCommandBufferSetScissor", {cb, 0, 0, 64, 64});
      call("nvnCommandBufferClearDepthStencil", {cb, 1, 0, 0xFF}, {scene::kClearDepth});
      guest::draw_scene_record(cpu, scene, cb);
    }
    call("nvnCommandBufferReportCounter", {cb, 2, report});
    *reinterpret_cast<u64*>(handle) = call("nvnCommandBufferEndRecording", {cb});
    call("nvnQueueSubmitCommands", {queue, 1, handle});
    call("nvnQueueFenceSync", {queue, sync, 0, 0});
    call("nvnSyncWait", {sync, ~0ull});
    call("nvnQueuePresentTexture", {queue, window, slot});
  }
  call("nvnQueueFinish", {queue});
  u64 count = 0;
  std::memcpy(&count, reinterpret_cast<const void*>(storage + kReportAt), 8);
  cpu.x[0] = count;
}
