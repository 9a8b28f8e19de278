// Graphics pipeline libraries: the parts of a pipeline made apart and linked.
#pragma once
#include <functional>
#include <memory>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct AsyncPipeline;
struct PipelineBuild;
struct ProgramLayout;
struct ShaderInfo;

// Culling, depth, stencil and polygon-offset enables are dynamic state.
bool gpl_dynamic_state();

// What the library path made of a missing pipeline.
struct LibraryOutcome {
  enum Kind {
    kFallBack,  // go on with a monolithic pipeline
    kProbed,    // `pipeline` came whole from the pipeline cache
    kDeferred,  // parts need compiling: `job` compiles the whole pipeline, the draw is skipped
    kLinked,    // `pipeline` was linked; `job` compiles its optimised replacement
  } kind = kFallBack;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::shared_ptr<AsyncPipeline> job;
};
LibraryOutcome library_pipeline(const std::shared_ptr<PipelineBuild>& build, const ProgramLayout& layout,
                                bool may_skip);

// The start-up job that compiles a catalogued program's shader parts into the pipeline
// cache; empty when libraries are not in use, vs is null or render-pass objects are on.
std::function<void()> gpl_program_job(const ShaderInfo* vs, const ShaderInfo* fs, const ProgramLayout& layout);

// A swap of a linked pipeline for its optimised one.
void note_optimised_swap();
// The libraries' period report.
void gpl_log();

}  // namespace nx::nvn
