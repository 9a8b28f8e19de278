// The draw path's steps around one submission: per-submission state, the open render
// pass, and the hand-over of write-backs.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_cmd.h"
#include "nvn/replay/nvn_written.h"
#include "runtime/types.h"

namespace nx::nvn {

void draw_begin_submit();
// Ends an open render pass and records the clears still pending.
void draw_end_rendering(VkCommandBuffer cb, u32 reason);
// Ends an open render pass only.
void pass_end_only(u32 reason);
std::vector<WriteBack> draw_take_write_backs();
// Applies the write-backs still held (synchronous mode) or, when the submission
// could not be queued, drops them.
void draw_end_submit(bool queued);
u64 draw_take_dump_request();

struct Targets;
// One draw from the replay state: NVN primitive mode, indexed or not, the draw's command.
void draw_call(VkCommandBuffer cb, const Targets& targets, u32 mode, bool indexed, const Cmd& cmd);
// One compute dispatch from the replay state.
void dispatch_call(VkCommandBuffer cb, const Cmd& cmd);
// Logs the draw counters (the periodic statistics of the present path).
void draw_log_stats();

}  // namespace nx::nvn
