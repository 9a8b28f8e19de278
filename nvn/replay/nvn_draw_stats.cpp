/*
 * Writes one report of the draw recorder's counters: each subsystem logs its own figures through
 * its log call, then this logs the causes that ended passes and the outcomes of replayed draws
 * from g_stats. The vertex-read barrier line appears only when that count is nonzero, and the
 * state line only when binds or kept states were counted. Of all these counters only g_state_set
 * and g_state_kept are zeroed here, so each report shows their figures since the previous one.
 */
#include "nvn/device/nvn_renderpass.h"
#include "nvn/front/nvn_state.h"
#include "nvn/replay/nvn_bound.h"
#include "nvn/replay/nvn_clears.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_written.h"
#include "nvn/resources/image_contents.h"
#include "runtime/log.h"

namespace nx::nvn {

void draw_log_stats() {
  using ull = unsigned long long;
  using replay::g_stats;
  if (replay::g_vertex_barriers) log("nvn passes: %llu vertex-read barriers (G4)", (ull)replay::g_vertex_barriers);
  replay::dedup_log();
  render_pass_log();
  replay::written_log();
  sampled_ready_log();
  replay::sets_log();
  if (replay::g_state_set + replay::g_state_kept) {
    log("nvn: draw state: %llu binds and sets recorded, %llu already in place", (ull)replay::g_state_set,
        (ull)replay::g_state_kept);
    replay::g_state_set = replay::g_state_kept = 0;
  }
  clears_log();
  const u64* ends = pass_end_counts();
  log("nvn passes ended: %llu submit end, %llu draw, %llu dispatch, %llu clear of other targets, %llu clear larger "
      "than the pass, %llu copy, %llu snapshot, %llu SetRenderTargets",
      (ull)ends[0], (ull)ends[1], (ull)ends[2], (ull)ends[3], (ull)ends[4], (ull)ends[5], (ull)ends[6], (ull)ends[7]);
  log("nvn draws: %llu recorded, %llu replayed:", (ull)recorded_draws(), (ull)g_stats[0]);
  // g_stats slots are not logged in index order: slot 0 is the total, slot 5 the finished draws,
  // and slots 1 to 4 the draws dropped for each reason named.
  log("nvn draws: %llu total, %llu done, %llu no program, %llu no vertex shader, %llu no pipeline, %llu no indices",
      (ull)g_stats[0], (ull)g_stats[5], (ull)g_stats[1], (ull)g_stats[2], (ull)g_stats[3], (ull)g_stats[4]);
  log("nvn passes: %llu ended by a draw's texture uploads or layout changes, %llu by new targets, %llu dispatches",
      (ull)g_stats[8], (ull)g_stats[9], (ull)g_stats[7]);
}

}  // namespace nx::nvn
