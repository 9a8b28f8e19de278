// The draw scene's guest side, shared by the replay scenes and the demo's frames: its
// stage code, vertex and index data and uniform blocks in a memory pool, its programs
// and state objects, and the recording of its draws.
#pragma once
#include "tests/gamelib/lib/guest.h"

namespace guest {

struct DrawScene {
  u64 data = 0, gpu = 0;  // the data block: host and GPU address
  u64 programs[3] = {};   // textured, colour, tint
  u64 attribs = 0, streams = 0, depth_state = 0, tint_b = 0;
  u64 channels = 0, colour = 0, polygon = 0;
};

// Bytes of pool the data block takes, and of object memory the setup takes.
constexpr u64 kDrawSceneData = 0x4000, kDrawSceneObjects = 0x4000;

// Writes the data block at `data` (GPU address `gpu`, inside a pool) and makes the
// programs and state objects in `objects`.
DrawScene draw_scene_setup(CPU& cpu, u64 data, u64 gpu, u64 objects);
// Records `rounds` rounds of the scene's draws into cb, whose targets, viewport and
// clears are recorded already; the first small quad's tint block is reset to tint A.
// A last_count other than 0 replaces the vertex count of the scene's last draw (a hostile
// guest's count, which the replay must cut to what the vertex buffer holds).
void draw_scene_record(CPU& cpu, const DrawScene& scene, u64 cb, u32 rounds = 1, u32 last_count = 0);

}  // namespace guest
