// The raster-state commands (stencil values, polygon offset clamp, depth bounds and
// clamp): applied to the replay state, and emitted as Vulkan dynamic state per draw.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_cmd.h"

namespace nx::nvn {

// The NX_EQUAL_SLACK depth-bias units (0 when unset).
float equal_slack_units();

namespace replay {

// Applies ops 31 to 36 to the replay state and answers true; false for any other op.
bool raster_command(const Cmd& cmd);
// Records stencil reference, compare mask, write mask and depth bias from the replay
// state; `slack` gives the draw the depth-equal slack.
void raster_dynamic(VkCommandBuffer cb, bool slack);

}  // namespace replay
}  // namespace nx::nvn
