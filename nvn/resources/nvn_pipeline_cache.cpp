#include "nvn/resources/nvn_pipeline_cache.h"

namespace nx::nvn {

// No pipelines are made yet, so there is nothing to save or to build again.
void pipeline_cache_save(bool) {}
void save_pipeline_keys(bool) {}
void prepare_recorded_pipelines() {}

}  // namespace nx::nvn
