// The two pipeline files kept per GPU in the data folder.
#pragma once
#include <string>

#include <vulkan/vulkan_core.h>

namespace nx::nvn {

struct PipelineKey;

// The one pipeline cache every pipeline is made through, loaded from its file on the
// first call; null when NX_PIPELINE_CACHE is off. First called on the GPU-lock thread.
VkPipelineCache pipeline_cache();
// The cache's file ("" before the cache was made or when it is off).
std::string pipeline_cache_path();
// The cache may hold data not yet in its file.
void note_pipeline_cache_changed();

// Saves the cache file: `now` synchronously (after the writer is idle), otherwise one
// background save at a time. Only when the cache exists and has changed.
void pipeline_cache_save(bool now);

// Remembers a created pipeline's (normalised) key for the recipes file.
void record_pipeline_key(const PipelineKey& key);
// Writes the pipeline recipes file; `sync` waits for the write.
void save_pipeline_keys(bool sync);
// Builds the pipelines the recipes file lists, once the device is ready.
void prepare_recorded_pipelines();

}  // namespace nx::nvn
