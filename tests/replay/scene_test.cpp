// Scenes of the synthetic game, recorded through the NVN entry points as a game records
// them and replayed on Mesa's CPU device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "nvn/replay/nvn_replay_state.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/replay/pass_fixture.h"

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
const u64* run_scene(const char* name) {
  const u64 work = (nvn_test::guest_block(0x51000) + 0xfff) & ~0xfffull;
  const u64 out = nvn_test::guest_block(16);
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

}  // namespace
}  // namespace nx::test
