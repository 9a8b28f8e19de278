// The demo's frames, drawn as a game draws them: a memory pool with three 64 x 64 window
// textures, a depth texture and the full scene's data, a window over the three, and per
// frame one recorded list of the full scene (the draw scene, the four-colour quad,
// compute and the compute-fed triangle) submitted, fenced, waited for and presented;
// after each wait the game checks what its compute wrote. The frame loop (the "frames"
// scenario) draws the same scene with a moving marker until the window closes.
#include <cstring>

#include "tests/gamelib/data/scene_data.h"
#include "tests/gamelib/data/scene_full_data.h"
#include "tests/gamelib/lib/guest.h"
#include "tests/gamelib/lib/replay_scene.h"
#include "tests/gamelib/lib/replay_scene_full.h"

using guest::kMain;
using guest::u32;
using guest::u64;

namespace {

constexpr u64 kPoolSize = 0x90000;
// Pool offsets: five textures (three window, depth, the scene's own) from the start,
// the scene's data, command memory from the end.
constexpr u64 kSceneAt = 0x50000;
constexpr u32 kFormatRgba8 = 37, kFormatDepth32 = 51, kMaxFrames = 10;
static_assert(kSceneAt + guest::kFullSceneData + kMaxFrames * 0x1000 <= kPoolSize);

// Whether the record holds what frame `frame` (from 0) computed: the results, the
// group counts and vertices, the counter raised by every indirect dispatch so far, and
// counter reports rising past the previous frame's.
bool computed(const scene_full::Result& r, u32 frame, u64 previous_report) {
  for (u32 i = 0; i < scene_full::kResultCount; ++i)
    if (r.out[i] != 3 * i + 1) return false;
  for (u32 k = 0; k < 3; ++k)
    if (r.groups[k] != scene_full::kIndirect[k]) return false;
  for (u32 v = 0; v < 3; ++v)
    if (r.vertices[v][0] != scene_full::kTriangle[v][0] || r.vertices[v][1] != scene_full::kTriangle[v][1] ||
        r.vertices[v][2] != scene_full::kTriangleZ || r.vertices[v][3] != 1.0f)
      return false;
  return r.out2 == scene_full::kCounterStart + scene_full::kIndirect[0] * (frame + 1) &&
         r.counters[0] > previous_report && r.counters[1] > r.counters[0];
}

}  // namespace

// x0 = 0xA0000 bytes of guest memory, 4 KiB aligned; x1 = frames to draw (at most 10); x2 = the
// window's present interval (0: 1; the game presents every second blank when its cap is 30);
// after each present the simulation runs one frame by the frame-step page.
// Answers x0 = the last counter report's count, x1 = 0 when every frame's compute
// results checked out, else the first frame (from 1) whose did not.
GUEST_FUNCTION(kMain, "demo_frames", demo_frames) {
  const u64 frames = cpu.x[1] < kMaxFrames ? cpu.x[1] : kMaxFrames;
  const u64 interval = cpu.x[2] == 0 ? 1 : cpu.x[2];
  guest::Scene s(cpu, cpu.x[0], kPoolSize);
  u64 colour[3];
  for (u64& c : colour) c = s.texture(scene::kSize, scene::kSize, kFormatRgba8);
  const u64 depth = s.texture(scene::kSize, scene::kSize, kFormatDepth32);
  const guest::FullScene scene = guest::full_scene_setup(s, kSceneAt);

  const u64 array = s.object(8 * 3), window = s.object(0x100), sync = s.object(0x100), index = s.object(8),
            handle = s.object(8);
  std::memcpy(reinterpret_cast<void*>(array), colour, sizeof colour);
  std::memset(reinterpret_cast<void*>(s.builder), 0, 0x100);
  s.call("nvnWindowBuilderSetDefaults", {s.builder});
  s.call("nvnWindowBuilderSetTextures", {s.builder, 3, array});
  s.call("nvnWindowBuilderSetNumActiveTextures", {s.builder, 3});
  s.call("nvnWindowBuilderSetPresentInterval", {s.builder, interval});
  s.call("nvnWindowInitialize", {window, s.builder});
  s.call("nvnSyncInitialize", {sync, 0});

  u64 report = 0, failed = 0;
  for (u32 f = 0; f < frames; ++f) {
    s.call("nvnWindowAcquireTexture", {window, sync, index});
    s.call("nvnSyncWait", {sync, ~0ull});
    const u32 slot = *reinterpret_cast<const u32*>(index);
    const u64 cb = s.command_buffer();
    guest::full_scene_record(s, scene, cb, colour[slot], depth);
    *reinterpret_cast<u64*>(handle) = s.call("nvnCommandBufferEndRecording", {cb});
    s.call("nvnQueueSubmitCommands", {s.queue, 1, handle});
    s.call("nvnQueueFenceSync", {s.queue, sync, 0, 0});
    s.call("nvnSyncWait", {sync, ~0ull});
    const scene_full::Result r = guest::full_scene_result(scene);
    if (!failed && !computed(r, f, report)) failed = f + 1;
    report = r.counters[1];
    s.call("nvnQueuePresentTexture", {s.queue, window, slot});
    guest::call_with(cpu, guest::address_of(kMain, "orbel_sim_frame"), {});
  }
  s.call("nvnQueueFinish", {s.queue});
  cpu.x[0] = report;
  cpu.x[1] = failed;
}

namespace {

// The loop's marker: a small square in front of the scene that sweeps across and back
// every four seconds (so a user sees the demo is alive); up and down on player 1's pad
// (the arrow keys) move its row and A (Space) turns it from white to orange.
constexpr u64 kMarkerAt = kSceneAt + guest::kFullSceneData, kMarkerTint = 0x100;
constexpr u32 kSweepFrames = 120;
constexpr float kMarkerSize = 0.125f, kMarkerZ = -0.9f, kRowStep = 1.0f / 32;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f}, kOrange[4] = {1.0f, 0.45f, 0.0f, 1.0f};
constexpr u64 kPadA = 0x1, kPadUp = 0x2000 | 0x20000, kPadDown = 0x8000 | 0x80000;
static_assert(kMarkerAt + kMarkerTint + 0x100 + 0x1000 <= kPoolSize);

// The marker's strip (four vertices of the draw scene's layout) with its lower left
// corner at clip (x, y).
void put_marker(u64 at, float x, float y) {
  float v[4][8] = {};
  for (u32 k = 0; k < 4; ++k) {
    v[k][0] = x + (k & 1 ? kMarkerSize : 0.0f);
    v[k][1] = y + (k & 2 ? kMarkerSize : 0.0f);
    v[k][2] = kMarkerZ;
    v[k][3] = 1.0f;
  }
  std::memcpy(reinterpret_cast<void*>(at), v, sizeof v);
}

}  // namespace

// x0 = 0xA0000 bytes of guest memory, 4 KiB aligned. Draws the full scene and the marker
// every frame, one list recorded anew into the same command memory each frame as a game
// does, and reads player 1's pad after each present, until the process ends (its window
// closed).
GUEST_FUNCTION(kMain, "demo_frames_loop", demo_frames_loop) {
  guest::Scene s(cpu, cpu.x[0], kPoolSize);
  u64 colour[3];
  for (u64& c : colour) c = s.texture(scene::kSize, scene::kSize, kFormatRgba8);
  const u64 depth = s.texture(scene::kSize, scene::kSize, kFormatDepth32);
  const guest::FullScene scene = guest::full_scene_setup(s, kSceneAt);
  const u64 marker = s.storage + kMarkerAt;
  const u64 marker_gpu = s.call("nvnMemoryPoolGetBufferAddress", {s.pool}) + kMarkerAt;
  std::memset(reinterpret_cast<void*>(marker), 0, kMarkerTint + 0x100);

  const u64 array = s.object(8 * 3), window = s.object(0x100), sync = s.object(0x100), index = s.object(8),
            handle = s.object(8), pad = s.object(0x40), npad = s.object(8), cb = s.object(0x100),
            control = s.object(0x800);
  s.next_command += 0x1000;
  const u64 commands = s.pool_size - s.next_command;
  s.call("nvnCommandBufferInitialize", {cb, 0});
  std::memcpy(reinterpret_cast<void*>(array), colour, sizeof colour);
  *reinterpret_cast<u32*>(npad) = 0;
  std::memset(reinterpret_cast<void*>(s.builder), 0, 0x100);
  s.call("nvnWindowBuilderSetDefaults", {s.builder});
  s.call("nvnWindowBuilderSetTextures", {s.builder, 3, array});
  s.call("nvnWindowBuilderSetNumActiveTextures", {s.builder, 3});
  s.call("nvnWindowBuilderSetPresentInterval", {s.builder, 1});
  s.call("nvnWindowInitialize", {window, s.builder});
  s.call("nvnSyncInitialize", {sync, 0});

  u64 buttons = 0;
  float row = -0.5f;
  for (u64 f = 0;; ++f) {
    if (buttons & kPadUp) row = row + kRowStep < 1.0f - kMarkerSize ? row + kRowStep : 1.0f - kMarkerSize;
    if (buttons & kPadDown) row = row - kRowStep > -1.0f ? row - kRowStep : -1.0f;
    const u64 phase = f % (2 * kSweepFrames);
    const float across = float(phase < kSweepFrames ? phase : 2 * kSweepFrames - phase) / float(kSweepFrames);
    put_marker(marker, -1.0f + across * (2.0f - kMarkerSize), row);
    std::memcpy(reinterpret_cast<void*>(marker + kMarkerTint), buttons & kPadA ? kOrange : kWhite, 16);

    s.call("nvnWindowAcquireTexture", {window, sync, index});
    s.call("nvnSyncWait", {sync, ~0ull});
    const u32 slot = *reinterpret_cast<const u32*>(index) % 3;
    s.call("nvnCommandBufferAddCommandMemory", {cb, s.pool, commands, 0x1000});
    s.call("nvnCommandBufferAddControlMemory", {cb, control, 0x800});
    s.call("nvnCommandBufferBeginRecording", {cb});
    guest::full_scene_record(s, scene, cb, colour[slot], depth);
    s.call("nvnCommandBufferBindProgram", {cb, scene.draw.programs[scene::Draw::kTint], 0x1F});
    s.call("nvnCommandBufferBindUniformBuffer", {cb, 1, 0, marker_gpu + kMarkerTint, 0x100});
    s.call("nvnCommandBufferBindVertexBuffer", {cb, 0, marker_gpu, 4 * 32});
    s.call("nvnCommandBufferDrawArrays", {cb, scene::kDrawStrip, 0, 4});
    *reinterpret_cast<u64*>(handle) = s.call("nvnCommandBufferEndRecording", {cb});
    s.call("nvnQueueSubmitCommands", {s.queue, 1, handle});
    s.call("nvnQueueFenceSync", {s.queue, sync, 0, 0});
    s.call("nvnSyncWait", {sync, ~0ull});
    s.call("nvnQueuePresentTexture", {s.queue, window, slot});
    guest::call_with(cpu, guest::address_of(kMain, "hid_read_npad"), {pad, npad});
    buttons = reinterpret_cast<const u64*>(pad)[1];
  }
}
