#include "nvn/device/nvn_vk.h"

namespace nx::nvn {

// No Vulkan device exists yet, so there is never a cache to save.
void flush_pipeline_cache() {}

}  // namespace nx::nvn
