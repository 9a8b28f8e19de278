// What the command buffer being recorded already has bound, so draws record a bind or
// a dynamic-state command only when the value changes; and the viewport and scissor
// of a draw.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/device/nvn_upload.h"
#include "runtime/types.h"

namespace nx::nvn {

struct PipelineKey;
struct RasterDepthState;

// Forgets everything bound (a new submit, or a clear that recorded binds of its own).
void bound_reset();
// Rule 1 and 2 of a draw: resets the record when recording moved to another command
// buffer (or NX_DRAW_SLOW has s), then binds the pipeline unless it is in place.
void bind_pipeline(VkCommandBuffer cb, VkPipeline pipeline);
// The library path's dynamic raster and depth state of the key, unless in place.
void bind_raster_depth(VkCommandBuffer cb, const PipelineKey& key);
// The same with the state made from the key before (a remembered draw keeps it).
void bind_raster_depth(VkCommandBuffer cb, const RasterDepthState& state);
void bind_vertex(VkCommandBuffer cb, u32 binding, const Upload& upload);
// Viewport, scissor, blend constants and the stencil and depth-bias state.
void set_dynamic(VkCommandBuffer cb, const VkViewport& viewport, const VkRect2D& scissor);
void bind_index(VkCommandBuffer cb, const Upload& upload, u32 index_type);
// One run of a draw's descriptor sets, sets[first] to sets[first + count - 1], under
// `layout`, with set 0's dynamic offsets when the run starts at 0. The sets at either end
// of the run that the command buffer has bound already under the same layout (set 0 with
// the same offsets) are left out; nothing is recorded when every one is in place.
void bind_sets_run(VkCommandBuffer cb, VkPipelineLayout layout, u32 first, u32 count, const VkDescriptorSet* sets,
                   u32 offset_count, const u32* offsets);
// Forgets the graphics sets bound: sets were bound another way.
void bound_sets_forget();

// The draw's viewport and scissor from the replay state, in a pass of `extent` whose
// image has render scale `scale`; `widened` applies the ultrawide rules. The viewport
// is false when it covers nothing (width not above 0, or height 0): the draw is dropped.
bool draw_viewport(VkExtent2D extent, float scale, bool widened, VkViewport& out);
VkRect2D draw_scissor(VkExtent2D extent, float scale, bool widened);

namespace replay {
// Every comparison adds to one: recorded, or already in place.
extern u64 g_state_set, g_state_kept;
}  // namespace replay

}  // namespace nx::nvn
