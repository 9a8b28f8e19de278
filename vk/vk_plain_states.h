// The fixed-function states the plain graphics pipelines of the renderer (its present
// pass, the start-up preparation, the masked clear) and of the bridge's present pass
// share: triangle lists, one dynamic viewport and scissor, filled polygons without
// culling, one sample.
#pragma once
#include <vulkan/vulkan_core.h>

namespace nx::vk {

struct PlainGraphicsStates {
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  VkPipelineViewportStateCreateInfo viewport{};
  VkPipelineRasterizationStateCreateInfo raster{};
  VkPipelineMultisampleStateCreateInfo multisample{};
  VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};

  PlainGraphicsStates();
  // `dynamic` points into the object itself.
  PlainGraphicsStates(const PlainGraphicsStates&) = delete;
  PlainGraphicsStates& operator=(const PlainGraphicsStates&) = delete;

  // Points `info`'s input assembly, viewport, rasterization, multisample and dynamic
  // states here; the object must outlive the pipeline's creation.
  void apply(VkGraphicsPipelineCreateInfo& info) const;
};

}  // namespace nx::vk
