// Scenes of the synthetic game, recorded through the NVN entry points as a game records
// them and replayed on Mesa's CPU device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <stb_image_write.h>

#include "nvn/device/nvn_frames.h"
#include "nvn/replay/nvn_replay_state.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/gamelib/data/scene_data.h"
#include "tests/replay/pass_fixture.h"
#include "tests/replay/reference_scene.h"
#include "tests/support/child.h"

namespace nx::test {
namespace {

using Scenes = PassTest;

// Loading the game points NX_LOG at its own data folder; the run's log stays where it was.
const std::string g_log_path = std::getenv("NX_LOG") ? std::getenv("NX_LOG") : "";

std::string scene_log() {
  std::ifstream in(g_log_path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a scene routine of the game on fresh work memory; answers its out array.
const u64* run_scene(const char* name, u64 work_bytes = 0x50000) {
  const u64 work = (nvn_test::guest_block(work_bytes + 0x1000) + 0xfff) & ~0xfffull;
  const u64 out = nvn_test::guest_block(64);
  CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = work;
  cpu.x[1] = out;
  nx::call(cpu, nvn_test::main_symbol(name));
  return reinterpret_cast<const u64*>(out);
}

u32 bits(float f) {
  u32 v;
  std::memcpy(&v, &f, 4);
  return v;
}

bool all_of(const std::vector<u32>& texels, u32 want) {
  return std::all_of(texels.begin(), texels.end(), [&](u32 t) { return t == want; });
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Scenes, ClearsReachColourDepthAndStencil) {
  const u64* out = run_scene("scene_clears");
  EXPECT_TRUE(all_of(read(out[0]), rgba8(255, 0, 0, 255)));
  EXPECT_TRUE(all_of(read(out[1]), bits(0.25f)));
  const std::vector<u8> stencil = read_stencil(out[1]);
  EXPECT_TRUE(std::all_of(stencil.begin(), stencil.end(), [](u8 s) { return s == 9; }));
}

TEST_F(Scenes, MaskedClearWritesRedAndGreenOnly) {
  const u64* out = run_scene("scene_masked_clear");
  EXPECT_TRUE(all_of(read(out[0]), rgba8(255, 255, 0, 0)));
}

TEST_F(Scenes, DepthOnlyPassesClearTheirTargets) {
  const u64* out = run_scene("scene_depth_only");
  EXPECT_TRUE(all_of(read(out[0]), bits(0.125f)));
  EXPECT_TRUE(all_of(read(out[1]), bits(0.25f)));
  if (std::getenv("NX_INTEL_PLACEHOLDER_COLOR"))
    EXPECT_EQ(count_of(scene_log(), "Intel placeholder color target ready (48x48, R8_UNORM)"), 1u);
}

TEST_F(Scenes, CallsNestNineListsAndUnknownHandlesAreLoggedSparingly) {
  run_scene("scene_calls");
  EXPECT_EQ(nvn::replay::g_state.viewport[0], 8) << "the call made at depth 8 is skipped";
  EXPECT_EQ(count_of(scene_log(), "called handle dead is unknown"), 22u);
}

// The draw scene: what each probe shows with the placeholder magenta (NX_DUMMY_MAGENTA).
// Row 0 is the top of the read-back; the guest's y axis points up.
struct Probe {
  const char* what;
  u32 x, y;
  u8 r, g, b, a;
};
constexpr Probe kProbes[] = {
    {"clear colour", 60, 59, 0, 64, 128, 255},
    {"placeholder times the quad's tint", 12, 51, 255, 0, 128, 255},
    {"green triangle in front of the quad", 34, 43, 0, 255, 0, 255},
    {"quad in front of the cyan rectangle", 28, 27, 255, 0, 128, 255},
    {"cyan rectangle", 50, 13, 0, 255, 255, 255},
    {"first small quad: tint A", 8, 7, 255, 0, 0, 255},
    {"second small quad: tint B, after the update", 18, 7, 0, 0, 255, 255},
};

using SceneDraws = PassTest;

const bool g_magenta = std::getenv("NX_DUMMY_MAGENTA") != nullptr;

std::vector<u32> reference_frame() {
  static const std::vector<u32> frame = [] {
    const float magenta[4] = {1, 0, 1, 1}, black[4] = {0, 0, 0, 0};
    ReferenceScene reference(g_magenta ? magenta : black);
    EXPECT_TRUE(reference.ok());
    return reference.draw();
  }();
  return frame;
}

// Writes the frame beside the run's log; answers the path.
std::string save_png(const std::vector<u32>& texels, const std::string& name) {
  const std::string dir = g_log_path.substr(0, g_log_path.rfind('/') + 1);
  const std::string path = dir + name + ".png";
  stbi_write_png(path.c_str(), scene::kSize, scene::kSize, 4, texels.data(), scene::kSize * 4);
  return path;
}

// The probes the frame misses; the first, the clear colour, only when `clear` is set.
std::string probe_failures(const std::vector<u32>& frame, bool clear = true) {
  std::string failed;
  if (frame.size() != scene::kSize * scene::kSize) return "no frame";
  for (const Probe& p : kProbes) {
    if (!clear && &p == kProbes) continue;
    const u32 t = frame[p.y * scene::kSize + p.x];
    const u8 got[4] = {u8(t), u8(t >> 8), u8(t >> 16), u8(t >> 24)}, want[4] = {p.r, p.g, p.b, p.a};
    for (int c = 0; c < 4; ++c)
      if (std::abs(int(got[c]) - int(want[c])) > 1) {
        failed += std::string(p.what) + ": got " + std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
                  std::to_string(got[2]) + "," + std::to_string(got[3]) + "\n";
        break;
      }
  }
  return failed;
}

TEST_F(SceneDraws, ReferenceGivesTheProbeColours) {
  const std::vector<u32> reference = reference_frame();
  ASSERT_EQ(reference.size(), scene::kSize * scene::kSize);
  if (!g_magenta) GTEST_SKIP() << "the probe table needs NX_DUMMY_MAGENTA=1";
  const std::string failed = probe_failures(reference);
  EXPECT_EQ(failed, "") << save_png(reference, "scene_reference");
}

// Three frames of the scene, each into a target of its own: the first equals the
// reference and shows the probe colours, the third equals the first.
TEST_F(SceneDraws, FramesMatchTheReference) {
  const u64 performed = nvn::replay::g_stats[nvn::replay::kStatPerformed];
  const u64 parts = nvn::frame_stats()[7];
  const u64* out = run_scene("scene_draws", 0x90000);
  EXPECT_EQ(nvn::replay::g_stats[nvn::replay::kStatPerformed] - performed, scene::kFrames * std::size(scene::kDraws));
  // Queued in parts every two draws, the frames still equal the reference.
  if (std::getenv("NX_SUBMIT_CHUNK_DRAWS")) EXPECT_GT(nvn::frame_stats()[7], parts) << "parts queued early";
  const std::vector<u32> first = read(out[0]), third = read(out[scene::kFrames - 1]);
  const std::vector<u32> reference = reference_frame();
  ASSERT_EQ(first.size(), reference.size());
  EXPECT_EQ(edge_mismatches(first, reference), 0u)
      << "frame: " << save_png(first, "scene_frame1") << ", reference: " << save_png(reference, "scene_reference");
  if (g_magenta) EXPECT_EQ(probe_failures(first), "") << save_png(first, "scene_frame1");
  EXPECT_TRUE(first == third) << save_png(third, "scene_frame3");
}

// The scene with its last draw asking for 2^31 - 1 vertices: the replay cuts it to the
// four its vertex buffer holds from there, and the frame equals the reference's.
TEST_F(SceneDraws, AHostileVertexCountIsCutToTheBufferAndMatchesTheReference) {
  const u64* out = run_scene("scene_draws_hostile", 0x90000);
  const std::vector<u32> frame = read(out[0]);
  const std::vector<u32> reference = reference_frame();
  ASSERT_EQ(frame.size(), reference.size());
  EXPECT_EQ(edge_mismatches(frame, reference), 0u)
      << "frame: " << save_png(frame, "scene_hostile") << ", reference: " << save_png(reference, "scene_reference");
  EXPECT_NE(run_log().find("nvn: a draw of 2147483647 vertices x 1 instances passes what its vertex buffers hold: "
                           "cut to 4 x 1"),
            std::string::npos)
      << run_log();
}

// The demo: its frames draw the scene's geometry (the full scene, whose quad covers the
// clear colour's probe). Frames as dumped (binary PPM).
TEST(SceneDemo, LaterFramesDrawTheScene) {
  TempDir dir;
  write_game_data(dir.path());
  const ChildResult r = run_child(NX_ORBEL_PATH, {"--play"},
                                  {"NX_DATA_ROOT=" + dir.path(), "NX_DUMP_FRAMES=1", "NX_DUMMY_MAGENTA=1", "-NX_LOG",
                                   "-NX_DEMO_SCENARIO"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string header = "P6\n64 64\n255\n";
  for (const char* name : {"frames/00001.ppm", "frames/00002.ppm", "frames/00003.ppm"}) {
    const std::string ppm = read_file(dir / name);
    ASSERT_EQ(ppm.substr(0, header.size()), header) << name;
    ASSERT_EQ(ppm.size(), header.size() + scene::kSize * scene::kSize * 3) << name;
    std::vector<u32> frame(scene::kSize * scene::kSize);
    for (size_t i = 0; i < frame.size(); ++i) {
      const u8* p = reinterpret_cast<const u8*>(ppm.data() + header.size() + 3 * i);
      frame[i] = rgba8(p[0], p[1], p[2], 255);
    }
    EXPECT_EQ(probe_failures(frame, false), "") << save_png(frame, "demo_" + std::string(name).substr(7, 5));
  }
  EXPECT_EQ(validation_errors(), "");
}

}  // namespace
}  // namespace nx::test
