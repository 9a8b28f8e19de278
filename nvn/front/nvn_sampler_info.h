// A sampler's settings as the guest driver's builder getters answered them.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

struct SamplerInfo {
  u32 min_filter = 0;
  u32 mag_filter = 0;
  u32 wrap[3] = {0, 0, 0};
  u32 compare_mode = 0;
  u32 compare_func = 0;
  u32 reduction = 0;
  float min_lod = 0;
  float max_lod = 1000.0f;
  float lod_bias = 0;
  float max_anisotropy = 1.0f;
  float border[4] = {0, 0, 0, 0};
};
static_assert(sizeof(SamplerInfo) == 64);

}  // namespace nx::nvn
