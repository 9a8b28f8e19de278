// The uniform block translated shaders read: its layout is shared with the translated
// SPIR-V, so its fields are given by byte offset.
#pragma once
#include <cstring>

#include "runtime/types.h"

namespace nx::nvn {

struct alignas(16) SupportBuffer {
  static constexpr size_t kSize = 1392;
  u8 bytes[kSize] = {};

  float f32_at(size_t offset) const {
    float v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  }
  void set_f32(size_t offset, float v) { std::memcpy(bytes + offset, &v, 4); }
};
static_assert(sizeof(SupportBuffer) == 1392);

SupportBuffer support_buffer_defaults();
void support_buffer_set_viewport(SupportBuffer& buf, float width, float height, bool flip, float scale);

}  // namespace nx::nvn
