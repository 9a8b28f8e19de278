#include "nvn/front/nvn_texture.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/image_memory.h"
#include "platform/os/plat.h"

namespace nx::nvn {

// The image may still be read by submitted work: it goes to the reuse cache or the
// grave, never straight to the driver.
Texture::~Texture() {
  if (write_watched) plat::write_watch_remove(reinterpret_cast<u64>(data));
  release_texture_image(*this);
}

}  // namespace nx::nvn
