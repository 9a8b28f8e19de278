#include "nvn/resources/image_contents.h"

#include "nvn/resources/nvn_image.h"

namespace nx::nvn {

// Contents are not uploaded yet: the image as it is.
GpuImage* ensure_contents(VkCommandBuffer, u64 texture) { return image_of(texture); }

}  // namespace nx::nvn
