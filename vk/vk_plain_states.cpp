/*
 * Fills the plain pipeline states once at construction and lends them to any number of pipeline
 * create infos through apply, which only copies member addresses.
 */
#include "vk/vk_plain_states.h"

namespace nx::vk {

PlainGraphicsStates::PlainGraphicsStates() {
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only counts are set: pViewports and pScissors stay null because both are dynamic, so draws
  // need vkCmdSetViewport and vkCmdSetScissor first.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  // Zero-initialisation would leave the width at 0; 1.0 is the value valid without the wideLines
  // feature.
  raster.lineWidth = 1.0f;
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
}

void PlainGraphicsStates::apply(VkGraphicsPipelineCreateInfo& info) const {
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDynamicState = &dynamic;
}

}  // namespace nx::vk
