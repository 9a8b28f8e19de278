// Pipeline state translation: a pipeline key and program layout become one
// self-contained set of Vulkan create-info structures.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/resources/nvn_pipeline.h"

namespace nx::nvn {

// Every inner pointer points into the same build, so it is never moved or copied.
struct PipelineBuild {
  PipelineKey key;
  std::string vs_module_key;
  std::string fs_module_key;
  VkPipelineShaderStageCreateInfo stages[2];
  std::vector<VkVertexInputAttributeDescription> attributes;
  std::vector<VkVertexInputBindingDescription> bindings;
  VkPipelineVertexInputStateCreateInfo vertex_input;
  VkPipelineInputAssemblyStateCreateInfo input_assembly;
  VkPipelineViewportDepthClipControlCreateInfoEXT depth_clip;
  VkPipelineViewportStateCreateInfo viewport;
  VkPipelineRasterizationStateCreateInfo raster;
  VkPipelineMultisampleStateCreateInfo multisample;
  VkPipelineDepthStencilStateCreateInfo depth_stencil_state;
  VkPipelineColorBlendAttachmentState blend_attachments[8];
  VkPipelineColorBlendStateCreateInfo blend_state;
  VkPipelineDynamicStateCreateInfo dynamic;
  VkPipelineRenderingCreateInfo rendering;
  VkGraphicsPipelineCreateInfo info;

  PipelineBuild() = default;
  PipelineBuild(const PipelineBuild&) = delete;
  PipelineBuild& operator=(const PipelineBuild&) = delete;
};

// The culling, depth and stencil state, set dynamically under library dynamic state.
struct RasterDepthState {
  VkCullModeFlags cull_mode;
  VkFrontFace front_face;
  u32 depth_bias_enable;
  u32 depth_test_enable;
  u32 depth_write_enable;
  u32 stencil_test_enable;
  VkCompareOp depth_compare_op;
  VkStencilOpState front;
  VkStencilOpState back;
};

// `key` is the normalised key. Never fails: a rejected module leaves a null module in
// its stage and the later Vulkan call fails.
std::shared_ptr<PipelineBuild> make_build(const PipelineKey& key, const ProgramLayout& layout);

RasterDepthState raster_depth_state(const PipelineKey& key);
void set_raster_depth_state(VkCommandBuffer cb, const RasterDepthState& state);

}  // namespace nx::nvn
