// Texture-pool slots as kept for replays: registration with snapshots, textures kept
// alive for the slots that still show them, texture views and handles.
#pragma once
#include "nvn/front/nvn_views.h"
#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nx::nvn {

constexpr u64 kSnapshotKeys = 0xE000000000000000;
constexpr u64 kKeptKeys = 0xF000000000000000;

// A guest texture view through the guest driver; all zero for view 0.
ViewInfo read_view(CPU& cpu, u64 view);

// Both run under the registry lock held exclusively, from the texture initialiser and
// finaliser. keep_for_slots answers the kept key, or 0 when nothing was kept.
u64 keep_for_slots(u64 texture);
void hand_image_to_snapshots(u64 texture);
// Releases up to 8 kept textures whose time is up; same lock.
void release_due_kept();

// Kept textures released so far.
u64 released_kept();

}  // namespace nx::nvn
