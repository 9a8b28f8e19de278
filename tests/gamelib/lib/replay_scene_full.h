// The full scene's guest side, shared by the replay scene and the demo's frames: the
// draw scene's data and the compute block in a memory pool, its programs, texture and
// sampler pools, and the recording of one frame of it.
#pragma once
#include "tests/gamelib/data/scene_full_data.h"
#include "tests/gamelib/lib/replay_scene.h"
#include "tests/gamelib/lib/replay_scene_draws.h"

namespace guest {

struct FullScene {
  DrawScene draw;
  u64 data = 0, gpu = 0;  // the compute block: host and GPU address
  u64 texture_pool = 0, sampler_pool = 0, results = 0, count = 0;
  u64 channels = 0, colour_state = 0, polygon = 0;
};

// Bytes of pool the scene's data takes from `at`.
constexpr u64 kFullSceneData = 0xC000;

// Writes the data at pool offset `at` (4 KiB aligned) and makes the scene's objects,
// its 2 x 2 texture among the scene's textures.
FullScene full_scene_setup(Scene& s, u64 at);
// Records one frame into cb: targets, viewport, scissor, clears, the draw scene, the
// textured quad, the results dispatch, the indirect dispatch, the compute-fed triangle
// and two counter reports.
void full_scene_record(Scene& s, const FullScene& f, u64 cb, u64 colour, u64 depth);
// What the GPU wrote, read after the wait.
scene_full::Result full_scene_result(const FullScene& f);

}  // namespace guest
