/*
 * Fills the translated shaders' uniform block with its start values and writes viewport-derived
 * floats into it at fixed byte offsets.
 */
#include "nvn/front/nvn_support_buffer.h"

#include <cmath>

namespace nx::nvn {

SupportBuffer support_buffer_defaults() {
  SupportBuffer buf;
  buf.set_f32(168, 1.0f);
  for (size_t i = 0; i < 73; ++i) buf.set_f32(192 + 16 * i, 1.0f);  // render scales
  return buf;
}

// A zero width or height stores 0 instead of dividing; width 1280 at scale 1 stores 2/1280 =
// 0.0015625 at 144.
void support_buffer_set_viewport(SupportBuffer& buf, float width, float height, bool flip, float scale) {
  buf.set_f32(144, width != 0 ? 2 * scale / width : 0.0f);
  buf.set_f32(148, height != 0 ? 2 * scale / height : 0.0f);
  buf.set_f32(152, 1.0f);
  buf.set_f32(156, flip ? 1.0f : 0.0f);
  buf.set_f32(160, width);
  buf.set_f32(164, std::fabs(height));
  buf.set_f32(168, 1.0f);
  buf.set_f32(172, 0.0f);
}

}  // namespace nx::nvn
