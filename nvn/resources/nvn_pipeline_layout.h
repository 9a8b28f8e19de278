// Pipeline layouts of guest shader programs, derived from their stages' reflection.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct ShaderInfo;

struct ProgramLayout {
  VkDescriptorSetLayout set_layouts[4] = {};
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  u64 dynamic_ubos = 0;  // bit b: set 0 binding b is a UNIFORM_BUFFER_DYNAMIC
  u32 empty_sets = 0;    // bit o: set o has no bindings
  // False when the layout exceeds the device's descriptor limits or could not be made:
  // its pipelines are never created and its draws are dropped.
  bool valid = false;
};

// The layout of a stage list ({vertex, fragment}, {vertex} or {compute}); the same list
// in the same order always gets the same record, valid for the rest of the process.
// Called with the GPU lock held.
const ProgramLayout& program_layout(const std::vector<const ShaderInfo*>& stages);

}  // namespace nx::nvn
