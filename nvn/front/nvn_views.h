// What a texture-pool slot holds, as kept for replays.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// A texture view as the guest driver describes it; 0 in a field means the texture's own.
struct ViewInfo {
  u32 base_level = 0;
  u32 level_count = 0;
  u32 base_layer = 0;
  u32 layer_count = 0;
  u32 swizzle = 0;  // 4 x u8 component selects for R, G, B, A
  u32 format = 0;
};

struct PoolEntry {
  u8 has_texture = 0;
  u8 has_view = 0;
  u64 texture = 0;
  u64 snapshot = 0;
  ViewInfo view;
};

}  // namespace nx::nvn
