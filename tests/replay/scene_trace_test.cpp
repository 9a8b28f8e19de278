// The trace scene of the synthetic game under each trace switch (an entry each): every
// probe logs on the draws made for it and on no other, the huge draws are reported once
// each, the skinned draw's bones and the dispatch's suspicious floats are found, and the
// frame signature and pass trace see the whole list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nvn/nvn_debug.h"
#include "platform/os/plat.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "tests/gamelib/data/scene_trace_data.h"
#include "tests/gamelib/data/scene_trace_shaders.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/replay/pass_fixture.h"
#include "tests/replay/uw_fixture.h"
#include "tests/support/child.h"
#include "tests/support/screen.h"

namespace nx::test {
namespace {

using SceneTrace = PassTest;

struct TraceRun {
  u64 plain, scene, cube, shadow;
  const u32* values;
  std::string log;  // what the run logged
};

TraceRun run_scene_trace() {
  nx::log("test: trace scene");
  const size_t at = run_log().size();
  const u64 work = (nvn_test::guest_block(0xB11000) + 0xfff) & ~0xfffull;
  const u64 out = nvn_test::guest_block(64);
  CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = work;
  cpu.x[1] = out;
  nx::call(cpu, nvn_test::main_symbol("scene_trace"));
  const u64* o = reinterpret_cast<const u64*>(out);
  return {o[0], o[1], o[2], o[3], reinterpret_cast<const u32*>(o[4]), run_log().substr(at)};
}

std::vector<std::string> lines_of(const std::string& text, const std::string& start) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, start.size(), start) == 0) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string hex(u64 v) {
  char b[32];
  std::snprintf(b, sizeof b, "%llx", (unsigned long long)v);
  return b;
}

TEST_F(SceneTrace, EachSwitchLogsOnTheDrawsMadeForIt) {
  const TraceRun r = run_scene_trace();
  const std::string& log = r.log;
  // The game reads back what the dispatch wrote.
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(r.values[k], scene_trace::kValueBits[k]) << k;

  // Always on: the two huge draws, once each.
  const std::vector<std::string> huge = lines_of(log, "nvn: huge draw ");
  ASSERT_EQ(huge.size(), 2u) << log;
  EXPECT_NE(huge[0].find(" indexed count 300000 x1"), std::string::npos) << huge[0];
  EXPECT_NE(huge[1].find(" arrays count 3 x1025"), std::string::npos) << huge[1];
  // Each compute shader is described once, at its first dispatch.
  const std::string values_key = scene_trace_key(scene_trace::kValues);
  EXPECT_EQ(count_of(log, "nvn: compute " + values_key + " groups 1x1x1 local 1x1x1: o(s0)\n"), 1u) << log;

  const struct {
    const char* env;
    const char* start;      // the switch's lines begin so
    std::string on_its_draw;  // and one of them holds this
  } switches[] = {
      {"NX_TRACE_SCENE_UNIFORMS", "scene-uniform draw ", "target 1360x765 host 1360x765"},
      {"NX_TRACE_CUBE_DRAWS", "cube draw ", "targets 1:" + hex(r.cube) + " level 0 layer 0"},
      {"NX_TRACE_SHADOWS", "shadow-trace ", "texture " + hex(r.shadow)},
      {"NX_TRACE_SHADOW_WRITES", "shadow-write ", "depth " + hex(r.shadow)},
      {"NX_TRACE_SHADOW_AUX", "shadow-aux ", ""},  // no draw of the shadow-aux pass
      {"NX_TRACE_SKIN", "skin: ", "skin:   bone 5: past c8 (96 bytes)"},
      {"NX_TRACE_NAN", "nan: ", "(16 bytes): 3 suspicious floats, first at word 0 = 53800000, cs " + values_key},
      {"NX_TRACE_PASSES", "pass: ", "pass: begin: cleared, fresh "},
  };
  for (const auto& s : switches) {
    const std::vector<std::string> lines = lines_of(log, s.start);
    if (!plat::env(s.env) || s.on_its_draw.empty()) {
      EXPECT_TRUE(lines.empty()) << s.env << ": " << lines.front();
      continue;
    }
    ASSERT_FALSE(lines.empty()) << s.env << ": " << log;
    EXPECT_NE(log.find(s.on_its_draw), std::string::npos) << s.env << ": " << log;
  }
  // The probes' lines are of their draws only.
  for (const std::string& l : lines_of(log, "scene-uniform draw "))
    EXPECT_NE(l.find("target 1360x765"), std::string::npos) << l;
  for (const std::string& l : lines_of(log, "cube draw ")) EXPECT_NE(l.find(hex(r.cube)), std::string::npos) << l;
  EXPECT_LE(lines_of(log, "shadow-trace ").size(), 1u);
  EXPECT_LE(lines_of(log, "shadow-write ").size(), 1u);
  if (plat::env("NX_TRACE_SHADOWS")) {
    EXPECT_NE(log.find("sampler compare 1/2 "), std::string::npos) << log;
  }
  if (plat::env("NX_TRACE_SKIN")) {
    EXPECT_NE(log.find("skin:   bone 1: 100 101 102 103 | 110 111 112 113 | 120 121 122 123"), std::string::npos)
        << log;
    EXPECT_NE(log.find("skin:  max bone index 5 (c8 needs 288 bytes, bound 96); 0 vertices outside their buffer"),
              std::string::npos)
        << log;
    EXPECT_EQ(lines_of(log, "skin: vs ").size(), 1u) << "only the skinned draw";
  }

  // The frame signature of the list: its draws, and the dispatches under "C".
  if (plat::env("NX_FRAME_SIG")) {
    nvn::frame_sig_flush(7);
    const std::vector<std::string> sig = lines_of(run_log().substr(run_log().rfind("fsig 7: ")), "fsig 7: ");
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_NE(sig[0].find(" 12 draws, "), std::string::npos) << sig[0];
    EXPECT_NE(sig[0].find(" C" + values_key.substr(0, 6) + "*2"), std::string::npos) << sig[0];
  }
}

// The demo program on a copy of its data folder with NX_FRAME_SIG=1 and `env`, on the
// display the test process has (its own, from start_display) or headless. Its log.
std::string demo_log(std::vector<std::string> env) {
  TempDir dir;
  std::filesystem::copy(NX_DEMO_DATA_PATH, dir.path(), std::filesystem::copy_options::recursive);
  env.insert(env.end(), {"NX_DATA_ROOT=" + dir.path(), "NX_FRAME_SIG=1", "-NX_LOG"});
  const ChildResult r = run_child(NX_ORBEL_PATH, {"--play"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  return read_file(dir / "nx.log");
}

// One signature per present, numbered from 1, the same draws in the same order every
// frame, so after the first the diff is empty. The lines without their times.
std::vector<std::string> expect_signatures(const std::string& log) {
  std::vector<std::string> sig = lines_of(log, "fsig ");
  EXPECT_GE(sig.size(), 3u) << log;
  for (size_t k = 0; k < sig.size(); ++k) {
    EXPECT_EQ(sig[k].find("fsig " + std::to_string(k + 1) + ": "), 0u) << sig[k];
    const size_t order = sig[k].find(" draws, order ");
    EXPECT_NE(order, std::string::npos) << sig[k];
    if (order == std::string::npos) continue;
    EXPECT_EQ(sig[k].substr(order, 22), sig[0].substr(sig[0].find(" draws, order "), 22)) << sig[k];
    if (k > 0) {
      EXPECT_EQ(sig[k].substr(sig[k].size() - 6), "| diff") << sig[k];
    }
    const size_t ms = sig[k].find(" ms, ");
    if (ms != std::string::npos) sig[k] = sig[k].substr(0, sig[k].find(' ', 5)) + sig[k].substr(ms + 4);
  }
  if (sig.empty()) return sig;
  EXPECT_EQ(sig[0].find(" 0 draws,"), std::string::npos) << sig[0];
  EXPECT_NE(sig[0].substr(sig[0].size() - 6), "| diff") << "the first frame's counts are new: " << sig[0];
  return sig;
}

using FrameSigDemo = PassTest;

// Through a window on the test's own display. Not under xvfb-run: xvfb-run returns
// while its server is still stopping, and the server, killed then with the rest of the
// child's group, left its lock file and socket in /tmp on every run.
TEST_F(FrameSigDemo, EachWindowedPresentLogsItsSignature) {
  std::string why;
  if (!start_display(1280, 800, why)) GTEST_SKIP() << why;
  expect_signatures(demo_log({"-WAYLAND_DISPLAY"}));
  EXPECT_EQ(validation_errors(), "");
}

TEST_F(FrameSigDemo, EachHeadlessPresentLogsItsSignature) {
  expect_signatures(demo_log({"NX_HEADLESS=1"}));
  EXPECT_EQ(validation_errors(), "");
}

// Pipelines are built on other threads by default, and a draw whose pipeline is not
// ready could be skipped: while a tool counts draws, none is, so every run gives the
// signatures of a run that builds them at the draw, NX_SNAP_DRAWS or not. Without
// pipeline libraries no part is made ahead, so every new pipeline is still compiling at
// its first draw.
TEST_F(FrameSigDemo, SignaturesRepeatFromRunToRun) {
  const std::string first = demo_log({"NX_HEADLESS=1", "NX_GPL=0"});
  const std::vector<std::string> want =
      expect_signatures(demo_log({"NX_HEADLESS=1", "NX_GPL=0", "NX_ASYNC_PIPELINES=0"}));
  EXPECT_EQ(expect_signatures(first), want);
  EXPECT_EQ(expect_signatures(demo_log({"NX_HEADLESS=1", "NX_GPL=0"})), want);
  EXPECT_EQ(expect_signatures(demo_log({"NX_HEADLESS=1", "NX_GPL=0", "NX_SNAP_DRAWS=2"})), want);
  const std::string said = "nvn/vk: NX_FRAME_SIG counts draws: draws wait for their pipelines instead of being skipped";
  EXPECT_EQ(lines_of(first, said).size(), 1u) << first;
  EXPECT_EQ(validation_errors(), "");
}

}  // namespace
}  // namespace nx::test
