// Graphics pipeline libraries: the parts of a pipeline made apart and linked.
#pragma once
#include <memory>

#include <vulkan/vulkan_core.h>

namespace nx::nvn {

struct PipelineBuild;
struct ProgramLayout;

// Culling, depth, stencil and polygon-offset enables are dynamic state.
bool gpl_dynamic_state();
// The pipeline made through libraries, or null to go on with a monolithic pipeline.
VkPipeline library_pipeline(const std::shared_ptr<PipelineBuild>& build, const ProgramLayout& layout,
                            bool may_skip);
// The libraries' period report.
void gpl_log();

}  // namespace nx::nvn
