#include "nvn/replay/nvn_bound.h"

#include "vk/vk_gen.h"

namespace nx::nvn {

namespace replay {
u64 g_state_set = 0, g_state_kept = 0;
}  // namespace replay

// Least form until the bound-state cache lands: every bind is recorded.
void bound_reset() {}
void bind_pipeline(VkCommandBuffer cb, VkPipeline pipeline) {
  vk::p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
}
void bind_raster_depth(VkCommandBuffer, const PipelineKey&) {}
void bind_vertex(VkCommandBuffer cb, u32 binding, const Upload& upload) {
  vk::p_vkCmdBindVertexBuffers(cb, binding, 1, &upload.buffer, &upload.offset);
}
void set_dynamic(VkCommandBuffer cb, const VkViewport& viewport, const VkRect2D& scissor) {
  vk::p_vkCmdSetViewport(cb, 0, 1, &viewport);
  vk::p_vkCmdSetScissor(cb, 0, 1, &scissor);
}
void bind_index(VkCommandBuffer cb, const Upload& upload, u32 index_type) {
  vk::p_vkCmdBindIndexBuffer(cb, upload.buffer, upload.offset, VkIndexType(index_type));
}
VkViewport draw_viewport(VkExtent2D extent, float, bool) {
  return {0, float(extent.height), float(extent.width), -float(extent.height), 0, 1};
}
VkRect2D draw_scissor(VkExtent2D extent, float, bool) { return {{0, 0}, extent}; }

}  // namespace nx::nvn
