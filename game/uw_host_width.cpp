#include "game/uw_host_width.h"

#include <cmath>

#include "game/uw_target.h"
#include "nvn/front/nvn_texture.h"

namespace nx::nvn {

// Ultrawide rendering is not offered yet: nothing is widened.
u8 g_uw_wide = 0;

float uw_factor() { return 1.0f; }

u32 uw_host_width(const Texture& texture, float scale) {
  const float f = uw_is_target(texture) ? uw_factor() : 1.0f;
  const long w = std::lround(double(texture.width) * scale * f);
  return w < 1 ? 1u : u32(w);
}

}  // namespace nx::nvn
