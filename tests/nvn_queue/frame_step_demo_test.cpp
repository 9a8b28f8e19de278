// The real-time frame step over the synthetic game's own frames on the device, with the
// cap at 30 (NX_FPS_CAP=30, an entry of its own): the simulation the game runs by its
// frame-step page follows the time between its presents. At or below 60 the pacer waits
// for the window's present interval; the game presents at 2 under a cap of 30 (its
// interval probe forces that), so the demo asks for 2 itself.
#include <gtest/gtest.h>

#include <cstring>

#include "game/after_init.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/support/vk_validation.h"

namespace nx::nvn {
namespace {

TEST(FrameStepDemo, SimulationFollowsWallTimeAtCap30) {
  CPU cpu = nvn_test::fresh_cpu();
  game::after_init();
  struct Totals {
    double seconds;
    u64 frames, mismatched, first_tick, last_tick;
  } t;
  void* totals = reinterpret_cast<void*>(nvn_test::main_symbol("orbel_sim_totals"));
  // Two frames first: the first present brings the device and swapchain up after its
  // pacing, which is not what is measured here.
  for (u64 frames : {2, 10}) {
    std::memset(totals, 0, sizeof t);
    cpu.x[0] = kernel_alloc(0xA0000, 0x1000);
    cpu.x[1] = frames;
    cpu.x[2] = 2;
    nx::call(cpu, nvn_test::main_symbol("demo_frames"));
    EXPECT_EQ(cpu.x[1], 0u) << "the demo's compute check failed in frame " << cpu.x[1];
  }
  std::memcpy(&t, totals, sizeof t);
  EXPECT_EQ(t.frames, 10u);
  EXPECT_EQ(t.mismatched, 0u) << "step_frames is 60 x step_seconds";
  const double wall = double(t.last_tick - t.first_tick) / 19'200'000.0;
  // The pacer keeps to its schedule, so a present made late on a loaded machine lets the
  // next ones catch up (0.285 s was seen); unpaced, the nine would take a few ms.
  EXPECT_GT(wall, 9 / 30.0 * 0.6) << "the cap of 30 paces the presents";
  // Ten steps over nine intervals: the step smooths irregular frames (a loaded machine)
  // and lags behind them by design, but never falls to the game's fixed 60 Hz step nor
  // runs ahead of the presents by more than its largest step (1/15 s).
  EXPECT_GT(t.seconds, 9 / 30.0 * 0.85) << "the simulation follows the time between presents";
  EXPECT_LT(t.seconds, wall * 1.1 + 1 / 15.0) << "the simulation follows the time between presents";
  const std::string log = test::run_log();
  EXPECT_NE(log.find("orbel: real-time frame step initialized at 16.67 ms"), std::string::npos);
  EXPECT_NE(log.find("no Quit Game on the pause menu"), std::string::npos);
  EXPECT_NE(log.find("no Quit Game on the title screen"), std::string::npos);
  EXPECT_NE(log.find("orbel: unsupported game version for Orbel Seed guard"), std::string::npos);
  EXPECT_EQ(test::validation_errors(), "");
}

}  // namespace
}  // namespace nx::nvn
