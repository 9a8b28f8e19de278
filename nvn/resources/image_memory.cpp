// No Vulkan images exist yet: the statistics stay zero and the reuse cache is empty.
#include "nvn/resources/image_memory.h"

namespace nx::nvn {

ImageMemoryStats gpu_image_memory_stats() { return {}; }

u64 trim_reusable_image_cache() { return 0; }

}  // namespace nx::nvn
