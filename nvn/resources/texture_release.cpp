#include "nvn/front/nvn_texture.h"
#include "nvn/resources/gpu_image.h"

namespace nx::nvn {

// Dropping the image reference is all there is until images are reused and retired.
Texture::~Texture() { image.store(nullptr); }

}  // namespace nx::nvn
