// The draw path's steps around one submission: per-submission state, the open render
// pass with its reasons to end, and the hand-over of write-backs.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_cmd.h"
#include "nvn/replay/nvn_written.h"
#include "runtime/types.h"

namespace nx::nvn {

struct Targets;
struct GpuImage;

// Why an open render pass ended (counted per reason).
enum : u32 {
  kEndSubmit = 0,
  kEndDraw = 1,
  kEndDispatch = 2,
  kEndClearOther = 3,
  kEndClearLarger = 4,
  kEndCopy = 5,
  kEndSnapshot = 6,
  kEndTargets = 7,
};

void draw_begin_submit();
std::vector<WriteBack> draw_take_write_backs();
// Applies the write-backs still held (synchronous mode) or, when the submission
// could not be queued, drops them.
void draw_end_submit(bool queued);
u64 draw_take_dump_request();

// The render pass of the replay.
bool pass_open();
bool pass_open_on(const Targets& targets);
VkExtent2D pass_extent();
// The targets the open pass was begun with.
const Targets& pass_targets();
// Begins a pass on the targets; an open pass must have been ended first.
void pass_begin(VkCommandBuffer cb, const Targets& targets);
void begin_rendering(VkCommandBuffer cb, const Targets& targets);
// Ends an open render pass only.
void pass_end_only(VkCommandBuffer cb, u32 reason);
// Ends an open render pass and records the clears still pending.
void draw_end_rendering(VkCommandBuffer cb, u32 reason);
// Attachments written inside the open pass (bit i colour i, 0x100 depth-stencil) by a
// clear, whose binds of its own make the draw recorder rebind its state.
void pass_mark_written(u32 mask);
// The same for a draw, whose binds the recorder keeps track of itself.
void pass_draw_written(u32 mask);
bool targets_same(const Targets& a, const Targets& b);
// The smallest extent over the targets' attachments at their levels; 0xffffffff in a
// dimension without any.
VkExtent2D targets_extent(const Targets& targets);
// NX_INTEL_PLACEHOLDER_COLOR, or an Intel GPU: depth-only passes get a colour target.
bool intel_placeholder_color_on();
// Whether the open pass had the placeholder as its colour target.
bool pass_placeholder_color();
// The open pass's images: colour 0-7, then depth; null where it has none.
GpuImage* const* pass_images();
// Pass ends so far by reason.
const u64* pass_end_counts();

// Submission start of the pass state (part of draw_begin_submit).
void pass_begin_submit();

namespace replay {
bool pass_wrote(const GpuImage* image);
// Passes ended so far; images carry the number of the pass that last wrote them.
extern u64 g_pass_serial;
// A narrow pass-end barrier left vertex reads of the pass's results unordered.
extern bool g_vertex_pending;
extern u64 g_vertex_visible_at;
extern u64 g_vertex_barriers;
}  // namespace replay

// One draw from the replay state: NVN primitive mode, indexed or not, the draw's command.
// True when a draw was recorded; false when it was dropped (counted in the statistics).
bool draw_call(VkCommandBuffer cb, const Targets& targets, u32 mode, bool indexed, const Cmd& cmd);
// One compute dispatch from the replay state.
void dispatch_call(VkCommandBuffer cb, const Cmd& cmd);
// Logs the draw counters (the periodic statistics of the present path).
void draw_log_stats();

}  // namespace nx::nvn
