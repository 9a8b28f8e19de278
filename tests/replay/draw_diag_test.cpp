// The draw path's developer hooks, each switch in an entry of its own (tests.cmake):
// snapshots before and after chosen draws with their latching trigger, dump requests,
// the resolution probe, the ultrawide traces, and uniform reads that stay inside the
// guest region.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_draw_diag.h"
#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tests/replay/uw_fixture.h"

namespace nx::test {
namespace {

using nvn::replay::g_stats;
using ull = unsigned long long;

// The keys of keyed_program(0), which the entries name in their switches.
constexpr const char* kVsKey = "34b1f7506f99aca7";
constexpr const char* kFsKey = "b1937638a552be11";

class Diag : public UwFixture {
 protected:
  void SetUp() override {
    UwFixture::SetUp();
    chosen_ = keyed_program(0);
    other_ = keyed_program(1);
    nx::log("test: draw diagnostics");  // the run's log is open from here on
    log_at_ = run_log().size();
    snapshots_at_ = snapshot_ends();
  }
  static u64 snapshot_ends() { return nvn::pass_end_counts()[nvn::kEndSnapshot]; }
  u64 snapshots() const { return snapshot_ends() - snapshots_at_; }
  // The log since SetUp or since the last call.
  std::string new_log() {
    const std::string all = run_log();
    const std::string out = all.substr(log_at_);
    log_at_ = all.size();
    return out;
  }
  // Draws `n` times with the chosen program, each after a draw of the other one, which
  // opens the pass a snapshot then ends.
  void chosen_draws(u64 target, int n) {
    std::vector<nvn::Cmd> cmds;
    for (int k = 0; k < n; ++k)
      for (u64 p : {other_, chosen_}) {
        cmds.push_back(bind(p));
        cmds.push_back(draw_of(3));
      }
    submit_draws(target, target_source(), cmds);
  }
  u64 target_source() {
    if (!source_) source_ = uw_texture(16, 16, 0, false);
    return source_;
  }

  u64 chosen_ = 0, other_ = 0, source_ = 0;
  size_t log_at_ = 0;
  u64 snapshots_at_ = 0;
};

TEST_F(Diag, ProgramsHaveTheKeysTheEntriesName) {
  EXPECT_EQ(stage_key(chosen_, nvn::kStageVertex), kVsKey);
  EXPECT_EQ(stage_key(chosen_, nvn::kStageFragment), kFsKey);
}

bool exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}
void touch(const std::string& path, bool present) {
  if (present) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) std::fclose(f);
  } else {
    std::remove(path.c_str());
  }
  ASSERT_EQ(exists(path), present) << path;
}

// NX_SNAP_FS_BEFORE=<fs key>, NX_SNAP_BEFORE_LIMIT=3 and a trigger file.
TEST_F(Diag, BeforeDrawSnapshotsWaitForTheTriggerThenKeepOnToTheLimit) {
  const std::string trigger = plat::env("NX_SNAP_BEFORE_TRIGGER_FILE").value_or("");
  ASSERT_FALSE(trigger.empty());
  touch(trigger, false);
  const u64 target = uw_texture(64, 64, 0, true);
  chosen_draws(target, 2);
  EXPECT_EQ(snapshots(), 0u) << "no trigger yet";
  touch(trigger, true);
  const u64 total = g_stats[0];
  chosen_draws(target, 1);
  EXPECT_EQ(snapshots(), 1u);
  // The chosen draw is the second of the submission: its total is one more than the
  // other program's.
  const u64 done = g_stats[nvn::replay::kStatPerformed] - 1;
  const std::string line = "map before snapshot: total=" + std::to_string(total + 2) + " done=" + std::to_string(done);
  EXPECT_EQ(count_of(new_log(), line), 1u) << line;
  touch(trigger, false);
  chosen_draws(target, 4);
  EXPECT_EQ(snapshots(), 3u) << "latched, then stopped at the limit";
  EXPECT_EQ(count_of(new_log(), "map before snapshot:"), 2u);
}

// NX_SNAP_FS=<fs key>@40, NX_SNAP_FS_MAX=2.
TEST_F(Diag, AfterDrawSnapshotsStartAtTheirDrawNumberAndStopAtTheirMaximum) {
  const u64 target = uw_texture(64, 64, 0, true);
  ASSERT_LT(g_stats[nvn::replay::kStatPerformed], 30u);
  while (g_stats[nvn::replay::kStatPerformed] < 30) chosen_draws(target, 1);
  EXPECT_EQ(snapshots(), 0u) << "before draw 40";
  chosen_draws(target, 10);
  EXPECT_EQ(snapshots(), 2u);
}

// NX_DUMP_ON_TARGET=7e0000f000.
TEST_F(Diag, DrawsIntoTheNamedTargetRequestDumps) {
  const u64 named = uw_texture(32, 32, 0, true, 0x7e0000f000), other = uw_texture(32, 32, 0, true);
  const u64 before = nvn::g_dump_draws;
  chosen_draws(other, 2);
  EXPECT_EQ(nvn::g_dump_draws, before);
  chosen_draws(named, 2);
  EXPECT_EQ(nvn::g_dump_draws, before + 4) << "every draw into it";
  EXPECT_EQ(nvn::draw_take_dump_request(), 0u) << "the submission took the last request";
  nvn::g_dump_request = 7;
  EXPECT_EQ(nvn::draw_take_dump_request(), 7u);
  EXPECT_EQ(nvn::draw_take_dump_request(), 0u);
}

// NX_DUMP_ON_FS=<fs key>, NX_DUMP_LIMIT=3 and a trigger file; NX_DUMP_ANY is read at
// each use.
TEST_F(Diag, EnvironmentMapDumpsNeedTheTriggerAndSkipFlatTargetsUnlessAnyIsSet) {
  const std::string trigger = plat::env("NX_DUMP_TRIGGER_FILE").value_or("");
  ASSERT_FALSE(trigger.empty());
  touch(trigger, false);
  unsetenv("NX_DUMP_ANY");
  const u64 target = uw_texture(32, 32, 0, true);
  chosen_draws(target, 1);
  EXPECT_EQ(nvn::g_dump_draws, 0u);
  touch(trigger, true);
  chosen_draws(target, 2);
  EXPECT_EQ(count_of(new_log(), "map dump: trigger received"), 1u);
  EXPECT_EQ(nvn::g_dump_draws, 0u) << "a flat target";
  touch(trigger, false);
  setenv("NX_DUMP_ANY", "1", 1);
  chosen_draws(target, 2);
  unsetenv("NX_DUMP_ANY");
  EXPECT_EQ(nvn::g_dump_draws, 2u) << "latched";
  char line[96];
  std::snprintf(line, sizeof line, "map dump: shader=%s target=%llx", kFsKey, ull(target));
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, line), 2u) << log;
  EXPECT_EQ(count_of(log, "map dump: sample=100001"), 2u) << log;
  setenv("NX_DUMP_ANY", "1", 1);
  chosen_draws(target, 3);
  unsetenv("NX_DUMP_ANY");
  EXPECT_EQ(nvn::g_dump_draws, 3u) << "the limit";
}

// NX_TRACE_RESOLUTION=0.
TEST_F(Diag, TheResolutionProbeLogsEachCombinationOnce) {
  const u64 target = uw_texture(64, 32, 0, true);
  submit_draws(target, target_source(),
               {bind(chosen_), viewport(0, 0, 64, 32), draw_of(3), draw_of(3), viewport(0, 0, 32, 16), draw_of(3)});
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, "resolution probe:"), 2u) << log;
  char line[160];
  std::snprintf(line, sizeof line,
                "colour0=%llx guest 64x32 host 64x32 scale 1.000 depth=0 0x0 pass 64x32 viewport 0,0 32x16",
                ull(target));
  EXPECT_EQ(count_of(log, line), 1u) << log;
}

}  // namespace
}  // namespace nx::test
