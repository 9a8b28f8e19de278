// The Vulkan device as the rest of the program sees it.
#pragma once

namespace nx::nvn {

// Saves both pipeline files synchronously; nothing to save before a device exists.
void flush_pipeline_cache();

}  // namespace nx::nvn
