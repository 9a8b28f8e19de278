// The pipeline files: the Vulkan pipeline cache and the pipeline recipes.
#pragma once

namespace nx::nvn {

// Saves both pipeline files synchronously; nothing to save before a device exists.
void flush_pipeline_cache();

}  // namespace nx::nvn
