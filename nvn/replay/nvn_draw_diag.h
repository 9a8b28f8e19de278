// Developer hooks of the draw recorder: snapshots of render targets before or after
// chosen draws, texture-dump requests and the render-resolution probe. All off unless
// their switches are set.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_cmd.h"
#include "nvn/nvn_debug.h"
#include "runtime/types.h"

namespace nx::nvn {

struct ShaderInfo;
struct Targets;

// Dump requests made so far, and the one waiting to be taken (0: none).
extern u64 g_dump_draws;
extern u64 g_dump_request;

// Set once a hook found every one of its switches unset: the draw then skips its call
// (the after-draw hook still runs for a huge draw, which is logged whatever the switches).
extern bool g_diag_before_off, g_diag_after_off;

void diag_before_draw_hook(VkCommandBuffer cb, const Targets& targets, const ShaderInfo* vs, const ShaderInfo* fs);
void diag_after_draw_hook(VkCommandBuffer cb, const Targets& targets, u32 mode, bool indexed, const Cmd& cmd,
                          const ShaderInfo* vs, const ShaderInfo* fs);

// Before the draw's textures are gathered: NX_SNAP_FS_BEFORE.
inline void diag_before_draw(VkCommandBuffer cb, const Targets& targets, const ShaderInfo* vs, const ShaderInfo* fs) {
  if (!g_diag_before_off) diag_before_draw_hook(cb, targets, vs, fs);
}
// After a recorded draw: snapshots, dump requests, then the draw tracer.
inline void diag_after_draw(VkCommandBuffer cb, const Targets& targets, u32 mode, bool indexed, const Cmd& cmd,
                            const ShaderInfo* vs, const ShaderInfo* fs) {
  if (!g_diag_after_off || replay::huge_draw_counts(u32(indexed ? cmd.i[0] : cmd.i[1]), cmd.i[3]))
    diag_after_draw_hook(cb, targets, mode, indexed, cmd, vs, fs);
}
// NX_TRACE_RESOLUTION: logs each new combination of target, pass and viewport sizes.
void trace_render_resolution(const Targets& targets);
// Set once the probe found NX_TRACE_RESOLUTION unset: the draw recorder then skips it.
extern bool g_trace_resolution_off;

}  // namespace nx::nvn
