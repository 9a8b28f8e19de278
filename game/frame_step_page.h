// The frame-step page: three floats in the main module (step in 1/60-s frames, step in
// seconds, camera aspect) that the runtime writes and the recompiled game reads.
#pragma once
#include "runtime/loader.h"
#include "runtime/types.h"

namespace nx::game {

// The page's guest address in `m`, 0 when absent: its offset must be non-zero and
// 8-aligned, and its 12 bytes must lie inside the module's image.
u64 frame_step_page(const LoadedModule& m);
// The loaded main module of the game library, or null.
const LoadedModule* main_module();
// The main module's page, 0 when absent.
u64 main_frame_step_page();

// step_frames and step_seconds together, in one 64-bit store.
void write_step(u64 page, float frames, float seconds);
void write_aspect(u64 page, float aspect);

}  // namespace nx::game
