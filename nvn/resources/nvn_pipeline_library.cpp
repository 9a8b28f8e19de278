#include "nvn/resources/nvn_pipeline_library.h"

namespace nx::nvn {

// Pipelines are made whole for now: no libraries, no library dynamic state.
bool gpl_dynamic_state() { return false; }
VkPipeline library_pipeline(const std::shared_ptr<PipelineBuild>&, const ProgramLayout&, bool) {
  return VK_NULL_HANDLE;
}
void gpl_log() {}

}  // namespace nx::nvn
