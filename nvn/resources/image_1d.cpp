/*
 * Reads NX_1D_IMAGES once; any value, even empty, turns it on.
 */
#include "nvn/resources/image_1d.h"

#include "platform/os/plat.h"

namespace nx::nvn {

bool vk_1d_images() {
  static const bool on = plat::env("NX_1D_IMAGES").has_value();
  return on;
}

}  // namespace nx::nvn
