// The two pipeline files kept per GPU in the data folder.
#pragma once

namespace nx::nvn {

// Writes the Vulkan pipeline-cache file; `sync` waits for the write.
void pipeline_cache_save(bool sync);
// Writes the pipeline recipes file; `sync` waits for the write.
void save_pipeline_keys(bool sync);
// Builds the pipelines the recipes file lists, once the device is ready.
void prepare_recorded_pipelines();

}  // namespace nx::nvn
