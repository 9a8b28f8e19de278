// The full scene of the synthetic game on Mesa's CPU device: what its compute wrote
// reaches the game after its wait, and the triangle drawn from compute-written vertices
// shows in the frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "nvn/replay/nvn_written.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "tests/gamelib/data/scene_data.h"
#include "tests/gamelib/data/scene_full_data.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/replay/pass_fixture.h"
#include "tests/replay/reference_scene.h"
#include "tests/support/child.h"

namespace nx::test {
namespace {

using SceneFull = PassTest;

const std::string g_log_path = std::getenv("NX_LOG") ? std::getenv("NX_LOG") : "";

std::string save_png(const std::vector<u32>& texels, const std::string& name) {
  const std::string path = g_log_path.substr(0, g_log_path.rfind('/') + 1) + name + ".png";
  stbi_write_png(path.c_str(), scene::kSize, scene::kSize, 4, texels.data(), scene::kSize * 4);
  return path;
}

u32 texel(const std::vector<u32>& frame, u32 x, u32 y) { return frame[y * scene::kSize + x]; }

// Runs the scene on fresh work memory: the colour texture, the depth texture and the
// game's result record.
struct Run {
  u64 colour, depth;
  const scene_full::Result* result;
};
Run run_scene_full() {
  const u64 work = (nvn_test::guest_block(0x91000) + 0xfff) & ~0xfffull;
  const u64 out = nvn_test::guest_block(64);
  CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = work;
  cpu.x[1] = out;
  nx::call(cpu, nvn_test::main_symbol("scene_full"));
  const u64* o = reinterpret_cast<const u64*>(out);
  return {o[0], o[1], reinterpret_cast<const scene_full::Result*>(o[2])};
}

TEST_F(SceneFull, ComputeResultsReachTheGameAfterItsWait) {
  const scene_full::Result& r = *run_scene_full().result;
  for (u32 i = 0; i < scene_full::kResultCount; ++i) EXPECT_EQ(r.out[i], 3 * i + 1) << i;
  for (u32 k = 0; k < 3; ++k) EXPECT_EQ(r.groups[k], scene_full::kIndirect[k]) << k;
  for (u32 v = 0; v < 3; ++v) {
    EXPECT_EQ(r.vertices[v][0], scene_full::kTriangle[v][0]) << v;
    EXPECT_EQ(r.vertices[v][1], scene_full::kTriangle[v][1]) << v;
    EXPECT_EQ(r.vertices[v][2], scene_full::kTriangleZ) << v;
  }
  EXPECT_GT(r.counters[0], 0u);
  EXPECT_GT(r.counters[1], r.counters[0]);
  // Kept apart, the indirect counts are read as the game held them while the list was
  // replayed: zeros, so the indirect dispatch does no work.
  EXPECT_EQ(r.out2, scene_full::kCounterStart + (nvn::replay::written_separate() ? 0 : scene_full::kIndirect[0]));
}

// Whether two RGBA8 texels differ by at most 1 in every channel.
bool near(u32 a, u32 b) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int(a >> s & 0xff) - int(b >> s & 0xff)) > 1) return false;
  return true;
}

// The frame drawn again through plain Vulkan with the same SPIR-V, the compute-fed
// triangle left out when compute is kept apart. The placeholder is the replay's own.
std::vector<u32> reference_frame() {
  static const std::vector<u32> frame = [] {
    const float magenta[4] = {1, 0, 1, 1}, black[4] = {0, 0, 0, 0};
    ReferenceScene reference(std::getenv("NX_DUMMY_MAGENTA") ? magenta : black,
                             nvn::replay::written_separate() ? ReferenceContent::kFullSceneWithoutTriangle
                                                             : ReferenceContent::kFullScene);
    EXPECT_TRUE(reference.ok());
    return reference.draw();
  }();
  return frame;
}

// The four-colour quad, tinted, and the triangle drawn from the vertices the compute
// wrote; kept apart, that draw reads the game's zeros and shows nothing. The frame equals
// the reference and shows the probe colours.
TEST_F(SceneFull, TheFrameShowsTheTintedTextureAndTheComputeFedTriangle) {
  const std::vector<u32> frame = read(run_scene_full().colour);
  ASSERT_EQ(frame.size(), scene::kSize * scene::kSize);
  const std::vector<u32> reference = reference_frame();
  EXPECT_EQ(edge_mismatches(frame, reference), 0u)
      << "frame: " << save_png(frame, "scene_full") << ", reference: " << save_png(reference, "scene_full_reference");
  const float* c = scene::kClear;
  const u32 clear = rgba8(u8(c[0] * 255 + 0.5f), u8(c[1] * 255 + 0.5f), u8(c[2] * 255 + 0.5f), u8(c[3] * 255 + 0.5f));
  struct Probe {
    const char* what;
    u32 x, y, want;
  };
  const Probe probes[] = {
      {"red texel", 47, 53, rgba8(255, 0, 0, 255)},
      {"green texel", 57, 53, rgba8(0, 255, 0, 255)},
      {"blue texel, tinted", 47, 59, rgba8(0, 0, 128, 255)},
      {"white texel, tinted", 57, 59, rgba8(255, 255, 128, 255)},
      {"compute-fed triangle", 57, 32, nvn::replay::written_separate() ? clear : rgba8(255, 255, 0, 255)},
      {"clear colour", 61, 2, clear},
  };
  for (const Probe& p : probes)
    EXPECT_TRUE(near(texel(frame, p.x, p.y), p.want))
        << p.what << ": " << std::hex << texel(frame, p.x, p.y) << " " << save_png(frame, "scene_full");
}

// The demo program on a copy of its data folder: it logs that its compute check held,
// its three dumped frames (binary PPM, no alpha) equal the reference, and it exits 0.
using SceneFullDemo = PassTest;

TEST_F(SceneFullDemo, DumpedFramesMatchTheReferenceAndTheComputeCheckHolds) {
  TempDir dir;
  std::filesystem::copy(NX_DEMO_DATA_PATH, dir.path(), std::filesystem::copy_options::recursive);
  const ChildResult r =
      run_child(NX_ORBEL_PATH, {"--play"}, {"NX_DATA_ROOT=" + dir.path(), "NX_DUMP_FRAMES=1", "-NX_LOG"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(read_file(dir / "nx.log").find("[guest] demo: compute check ok\n"), std::string::npos)
      << read_file(dir / "nx.log");
  std::vector<u32> reference = reference_frame();
  ASSERT_EQ(reference.size(), scene::kSize * scene::kSize);
  for (u32& t : reference) t |= 0xff000000u;
  const std::string header = "P6\n64 64\n255\n";
  for (const char* name : {"00001", "00002", "00003"}) {
    const std::string ppm = read_file(dir / ("frames/" + std::string(name) + ".ppm"));
    ASSERT_EQ(ppm.substr(0, header.size()), header) << name;
    ASSERT_EQ(ppm.size(), header.size() + reference.size() * 3) << name;
    std::vector<u32> frame(reference.size());
    for (size_t i = 0; i < frame.size(); ++i) {
      const u8* p = reinterpret_cast<const u8*>(ppm.data() + header.size() + 3 * i);
      frame[i] = rgba8(p[0], p[1], p[2], 255);
    }
    EXPECT_EQ(edge_mismatches(frame, reference), 0u)
        << save_png(frame, "demo_full_" + std::string(name)) << " " << save_png(reference, "demo_full_reference");
  }
  EXPECT_FALSE(file_exists(dir / "frames/00004.ppm"));
  EXPECT_EQ(validation_errors(), "");
}

}  // namespace
}  // namespace nx::test
