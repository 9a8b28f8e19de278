// GPU diagnostics: the switch texts, timestamp differences, the fragment-shader swap and
// skip, the timestamp profile and the zero-draw statistics (each switch an entry of its
// own in tests.cmake).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "nvn/device/gpu_timestamps.h"
#include "nvn/diag/diag_parse.h"
#include "nvn/device/nvn_present.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tests/replay/gpu_diag_fixture.h"

namespace nx::test {
namespace {

using ull = unsigned long long;

TEST(DiagParse, NumberLists) {
  const struct {
    const char* text;
    int base;
    std::vector<u64> want;
  } cases[] = {
      {"1a2b,3C4D", 16, {0x1a2b, 0x3c4d}},
      {"1a2b 3c4d", 16, {0x1a2b, 0x3c4d}},
      {"1a2b, 0x3c4d", 16, {0x1a2b, 0x3c4d}},
      {"1a2b;3c4d", 16, {0x1a2b}},
      {"0,7", 16, {0, 7}},
      {"", 16, {}},
      {"120,121", 10, {120, 121}},
      {"120,,121", 10, {120}},
      {"99999999999999999999999", 10, {~0ull}},
  };
  for (const auto& c : cases) EXPECT_EQ(nvn::parse_number_list(c.text, c.base), c.want) << c.text;
}

TEST(DiagParse, CropsStayInsideTheTarget) {
  const struct {
    const char* text;
    nvn::Region want;  // on 1920 x 1080
  } cases[] = {
      {"0.5,0.5,1,1", {960, 540, 960, 540}},
      {"0.5,0.5", {0, 0, 1920, 1080}},
      {"1.5,0,1,1", {1919, 0, 1, 1080}},
      {"nan,0,1,1", {0, 0, 1920, 1080}},
      {"inf,0,1,1", {0, 0, 1920, 1080}},
      {"-1,0,2,2", {0, 0, 1920, 1080}},
      {"0,0,0,0", {0, 0, 1, 1}},
      {"0.25,0,0.25,1", {480, 0, 480, 1080}},
  };
  for (const auto& c : cases) {
    const nvn::Region r = nvn::crop_region(nvn::parse_crop(c.text), 1920, 1080);
    EXPECT_EQ((std::vector<u32>{r.x, r.y, r.w, r.h}), (std::vector<u32>{c.want.x, c.want.y, c.want.w, c.want.h}))
        << c.text;
  }
  const nvn::Region one = nvn::crop_region(nvn::parse_crop("1,1,1,1"), 1, 1);
  EXPECT_EQ((std::vector<u32>{one.x, one.y, one.w, one.h}), (std::vector<u32>{0, 0, 1, 1}));
}

TEST(DiagParse, FollowAndDumpFrames) {
  nvn::Follow f = nvn::parse_follow("0123456789abcdef@f300");
  EXPECT_EQ(f.key, "0123456789abcdef");
  EXPECT_TRUE(f.by_frame);
  EXPECT_EQ(f.frame_from, 300u);
  EXPECT_EQ(f.from, 0u);
  f = nvn::parse_follow("0123456789abcdef@120");
  EXPECT_FALSE(f.by_frame);
  EXPECT_EQ(f.from, 120u);
  f = nvn::parse_follow("0123");
  EXPECT_EQ(f.key, "0123");
  EXPECT_EQ(f.from, 0u);
  const struct {
    const char* text;
    u64 count, every;
  } cases[] = {{"5 3", 5, 3}, {"", 40, 2}, {"0 0", 40, 2}, {"7", 7, 2}, {"0 9", 40, 9}, {"x 3", 40, 2}};
  for (const auto& c : cases) {
    const nvn::DumpFrames d = nvn::parse_dump_frames(c.text);
    EXPECT_EQ(d.count, c.count) << c.text;
    EXPECT_EQ(d.every, c.every) << c.text;
  }
}

TEST(DiagParse, TimestampDifferencesWrapAtTheValidBits) {
  EXPECT_EQ(nvn::timestamp_ticks(0xfffffff0, 0x10, 32), 0x20u);
  EXPECT_EQ(nvn::timestamp_ticks(0xfffffffffffffff0ull, 0x10, 64), 0x20u);
  EXPECT_EQ(nvn::timestamp_ticks(100, 250, 64), 150u);
  EXPECT_EQ(nvn::timestamp_ticks(100, 250, 0), 0u);
  // Bits above the valid ones are noise.
  EXPECT_EQ(nvn::timestamp_ticks(0xab00000005ull, 0xcd00000009ull, 36), 0x200000004ull);
}

TEST_F(GpuDiag, ProgramsHaveTheKeysTheEntriesName) {
  EXPECT_EQ(stage_key(a_, nvn::kStageVertex), kVs);
  EXPECT_EQ(stage_key(a_, nvn::kStageFragment), kFsA);
  EXPECT_EQ(stage_key(b_, nvn::kStageFragment), kFsB);
}

// The draw path's call with A's stages: what it draws with, and whether it draws.
struct Override {
  bool draws;
  const nvn::ShaderInfo* fs;
  std::vector<const nvn::ShaderInfo*> stages;
};
Override override_of(u64 program) {
  const std::vector<const nvn::ShaderInfo*>* stages = nvn::program_shaders(program);
  const nvn::ShaderInfo* fs = nullptr;
  for (const nvn::ShaderInfo* s : *stages)
    if (s->stage == nvn::kStageFragment) fs = s;
  static std::vector<const nvn::ShaderInfo*> scratch;
  const bool draws = nvn::replay::debug_shader_overrides(stages, fs, scratch);
  return {draws, fs, *stages};
}

// NX_SWAP_FS=A:B.
TEST_F(GpuDiag, SwapDrawsBWhereADrew) {
  const nvn::ShaderInfo* b = nvn::shader_by_hash(kFsB);
  ASSERT_TRUE(b) << "B is loaded";
  const Override o = override_of(a_);
  EXPECT_TRUE(o.draws);
  EXPECT_EQ(o.fs, b);
  ASSERT_EQ(o.stages.size(), 2u);
  EXPECT_EQ(o.stages[0]->key, kVs);
  EXPECT_EQ(o.stages[1], b) << "the pipeline is built with B";
  EXPECT_EQ(override_of(b_).fs, b);
  // A's draw shows B's green, not the red A samples.
  make_textures();
  submit_draws(target_, source_, {bind(a_), draw_of(3)});
  EXPECT_EQ(read(target_)[0], rgba8(0, 255, 0, 255));
}

// NX_SKIP_FS=0000000000000000,A.
TEST_F(GpuDiag, SkipDropsOnlyTheListedShader) {
  EXPECT_FALSE(override_of(a_).draws);
  EXPECT_TRUE(override_of(b_).draws);
  // A depth-only draw has no fragment shader to test.
  std::vector<const nvn::ShaderInfo*> stages{nvn::shader_by_hash(kVs)}, scratch;
  const std::vector<const nvn::ShaderInfo*>* list = &stages;
  const nvn::ShaderInfo* fs = nullptr;
  EXPECT_TRUE(nvn::replay::debug_shader_overrides(list, fs, scratch));
  // A's draw leaves the grey background; B's still draws.
  make_textures();
  submit_draws(target_, source_, {bind(a_), draw_of(3)});
  EXPECT_EQ(read(target_)[0], rgba8(128, 128, 128, 255));
  submit_draws(target_, source_, {bind(b_), draw_of(3)});
  EXPECT_EQ(read(target_)[0], rgba8(0, 255, 0, 255));
}

// NX_SKIP_FS=the first 8 characters of A's key.
TEST_F(GpuDiag, SkipPrefixDropsNothing) {
  EXPECT_TRUE(override_of(a_).draws);
  make_textures();
  submit_draws(target_, source_, {bind(a_), draw_of(3)});
  EXPECT_EQ(read(target_)[0], rgba8(255, 0, 0, 255));
}

// Two passes of one label (two targets of one size, one fragment shader).
TEST_F(GpuDiag, ProfileCountsTwoPassesOfOneLabel) {
  make_textures();
  const u64 second = uw_texture(16, 16, 0, true);
  submit_draws(target_, source_, {bind(a_), draw_of(3), set_targets({second}, 0), draw_of(3)});
  nvn::gpu_profile_log(60);
  const std::string log = new_log();
  const std::string label = std::string("  16x16 L0 fs ") + kFsA + " (2 passes)";
  EXPECT_EQ(count_of(log, label), 1u) << log;
  EXPECT_EQ(count_of(log, " ms/frame in all, "), 1u) << log;
}

// The "ms/frame" figures of the profile's lines since the last look.
std::vector<double> profile_figures(const std::string& log) {
  std::vector<double> out;
  for (size_t at = log.find("gpu profile: "); at != std::string::npos; at = log.find("gpu profile: ", at + 1))
    out.push_back(std::strtod(log.c_str() + at + 13, nullptr));
  return out;
}

// Twelve targets of their own sizes are twelve pass labels: the ten that took longest are
// listed, and no figure is more than the wall time the submission took.
TEST_F(GpuDiag, ProfileCountsListTenLabelsWithinTheWallTime) {
  make_textures();
  nvn::gpu_profile_log(1);
  new_log();
  std::vector<nvn::Cmd> cmds{bind(a_)};
  for (u32 k = 0; k < 12; ++k) {
    cmds.push_back(set_targets({uw_texture(17 + k, 16, 0, true)}, 0));
    cmds.push_back(draw_of(3));
  }
  const u64 start = plat::monotonic_ns();
  submit_draws(target_, source_, cmds);
  const double wall_ms = double(plat::monotonic_ns() - start) / 1e6;
  nvn::gpu_profile_log(1);
  const std::string log = new_log();
  EXPECT_NE(log.find(" ms/frame in all, "), std::string::npos) << log;
  const size_t labels = std::stoul(log.substr(log.find(" ms/frame in all, ") + 18));
  EXPECT_GE(labels, 12u) << log;
  const std::vector<double> figures = profile_figures(log);
  ASSERT_EQ(figures.size(), 11u) << "the sum and the first ten labels\n" << log;
  double listed = 0;
  for (size_t i = 0; i < figures.size(); ++i) {
    EXPECT_GE(figures[i], 0.0) << log;
    EXPECT_LE(figures[i], wall_ms) << "a GPU interval longer than the submission\n" << log;
    if (i > 1) EXPECT_LE(figures[i], figures[i - 1]) << "listed longest first\n" << log;
    if (i > 0) listed += figures[i];
  }
  EXPECT_LE(listed, figures[0] + 0.02 * 10) << "the labels are part of the sum\n" << log;
}

// NX_GPU_PROFILE set to a value whose atoi is not 1.
TEST_F(GpuDiag, ProfileOffLogsNothing) {
  make_textures();
  submit_draws(target_, source_, {bind(a_), draw_of(3)});
  nvn::gpu_profile_log(60);
  EXPECT_EQ(count_of(new_log(), "gpu profile:"), 0u);
}

// NX_ZERO_DRAWS with NX_DRAW_STATS set or not: B's draw fails a depth test of "never",
// A's covers the target; the presents' statistics list B's pair only with NX_DRAW_STATS.
TEST_F(GpuDiag, ZeroDrawsListOccludedPairsWithDrawStats) {
  std::vector<nvn::Cmd> cmds = depth_never_start();
  cmds.push_back(bind(b_));
  cmds.push_back(draw_of(3));
  submit_draws(target_, source_, cmds);
  nvn::replay::g_state.depth_stencil = {};
  submit_draws(target_, source_, {bind(a_), draw_of(3)});
  EXPECT_EQ(read(target_)[0], rgba8(255, 0, 0, 255)) << "A drew";
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    for (int i = 0; i < 300; ++i) nvn::present_headless(target_);
  }
  const std::string log = new_log();
  if (plat::env("NX_DRAW_STATS")) {
    EXPECT_EQ(count_of(log, "zero draws: 1 of 2 shader pairs produced no pixel"), 1u) << log;
    EXPECT_EQ(count_of(log, "zero draws:      1 x " + stage_key(b_, nvn::kStageVertex) + " " + kFsB), 1u) << log;
    EXPECT_EQ(count_of(log, kFsA), 0u) << log;
  } else {
    EXPECT_EQ(count_of(log, "zero draws:"), 0u) << log;
  }
}

// NX_ZERO_DRAWS with NX_DRAW_STATS: 27 programs whose draws all fail the depth test are
// 27 zero pairs, of which the 25 drawn most often are listed.
TEST_F(GpuDiag, ZeroDrawsListTheFirst25Pairs) {
  if (!plat::env("NX_DRAW_STATS")) GTEST_SKIP() << "the list is logged with NX_DRAW_STATS";
  std::vector<nvn::Cmd> cmds = depth_never_start();
  for (u32 k = 0; k < 27; ++k) {
    cmds.push_back(bind(keyed_program(40 + k, kCoverGreen)));
    // The first programs draw more often, so the listed ones are known.
    for (u32 n = 0; n < (k < 25 ? 2u : 1u); ++n) cmds.push_back(draw_of(3));
  }
  submit_draws(target_, source_, cmds);
  nvn::replay::g_state.depth_stencil = {};
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    for (int i = 0; i < 300; ++i) nvn::present_headless(target_);
  }
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, "zero draws: 27 of 27 shader pairs produced no pixel"), 1u) << log;
  EXPECT_EQ(count_of(log, "zero draws:      2 x "), 25u) << log;
  EXPECT_EQ(count_of(log, "zero draws:      1 x "), 0u) << log;
}

}  // namespace
}  // namespace nx::test
