// Developer hooks of the draw recorder: snapshots of render targets before or after
// chosen draws, texture-dump requests and the render-resolution probe. All off unless
// their switches are set.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct Cmd;
struct ShaderInfo;
struct Targets;

// Dump requests made so far, and the one waiting to be taken (0: none).
extern u64 g_dump_draws;
extern u64 g_dump_request;

// Before the draw's textures are gathered: NX_SNAP_FS_BEFORE.
void diag_before_draw(VkCommandBuffer cb, const Targets& targets, const ShaderInfo* vs, const ShaderInfo* fs);
// After a recorded draw: snapshots, dump requests, then the draw tracer.
void diag_after_draw(VkCommandBuffer cb, const Targets& targets, u32 mode, bool indexed, const Cmd& cmd,
                     const ShaderInfo* vs, const ShaderInfo* fs);
// NX_TRACE_RESOLUTION: logs each new combination of target, pass and viewport sizes.
void trace_render_resolution(const Targets& targets);

}  // namespace nx::nvn
