#include "nvn/replay/nvn_draw.h"

#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_bound.h"
#include "nvn/replay/nvn_clears.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/resources/nvn_pipeline.h"
#include "platform/plat.h"

namespace nx::nvn {

namespace replay {
u64 g_pass_serial = 0;
bool g_vertex_pending = false;
u64 g_vertex_visible_at = 0;
u64 g_vertex_barriers = 0;
}  // namespace replay

namespace {
u64 g_submit_ns = 0;
}  // namespace

u64 submit_start_ns() { return g_submit_ns; }

void draw_begin_submit() {
  pass_begin_submit();
  replay::g_vertex_pending = false;
  replay::g_vertex_visible_at = replay::g_pass_serial;
  bound_reset();
  submit_lists_reset();
  replay::sets_begin_submit();
  clears_begin_submit();
  g_submit_ns = plat::monotonic_ns();
  replay::dedup_reset();
  replay::written_reset();
  pipeline_begin_submit();
}

std::vector<WriteBack> draw_take_write_backs() {
  std::vector<WriteBack> out = replay::written_take();
  std::vector<WriteBack> separate = replay::separate_write_backs();
  for (WriteBack& wb : separate) out.push_back(std::move(wb));
  return out;
}

void draw_end_submit(bool queued) {
  debug_snapshots_write();
  std::vector<WriteBack> held = draw_take_write_backs();
  // Write-backs of a submission that never ran would copy stale bytes over guest memory.
  if (!queued) return;
  for (const WriteBack& wb : held) {
    replay::trace_nan_write_back(wb.source, wb.destination, wb.length);
    apply_write_back(wb);
  }
}

u64 draw_take_dump_request() { return 0; }

// Draws are counted and keep their pass open on their targets, but record nothing: no
// pipeline is bound from the replay state yet.
bool draw_call(VkCommandBuffer cb, const Targets& targets, u32, bool, const Cmd&) {
  using replay::g_state;
  replay::g_stats[replay::kStatDraws] += 1;
  if (!g_state.program) {
    replay::g_stats[1] += 1;
    return false;
  }
  if (g_state.rasterizer_discard || !g_state.render_enable) return false;
  if (pass_open() && !targets_same(targets, pass_targets())) {
    replay::g_stats[replay::kStatTargetEnds] += 1;
    draw_end_rendering(cb, kEndDraw);
  }
  if (!pass_open()) begin_rendering(cb, targets);
  return false;
}
void dispatch_call(VkCommandBuffer, const Cmd&) { replay::g_stats[replay::kStatDispatches] += 1; }

}  // namespace nx::nvn
