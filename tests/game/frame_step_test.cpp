// The frame-step page and the real-time frame step, on fresh FrameStep objects over a
// page of the test's own; the first house scene's frame-cap hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game/file_hook.h"
#include "game/frame_step.h"
#include "game/frame_step_page.h"
#include "nvn/front/frame_cap.h"
#include "platform/os/settings/pc_settings.h"
#include "runtime/gamelib.h"
#include "tests/support/loaded_game.h"

namespace nx::game {
namespace {

// One 60 Hz frame in nanoseconds, rounded up.
constexpr u64 kFrame60 = 16'666'667;

// Every test logs into the synthetic game's data folder.
struct GameLoaded : testing::Environment {
  // Loads the synthetic game before any test runs; log_text reaches the same game's folder through
  // the same call.
  void SetUp() override { test::load_synthetic_game(); }
};
testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new GameLoaded);

std::string log_text() { return test::read_file(test::load_synthetic_game().dir + "/nx.log"); }

struct Page {
  alignas(8) float f[4] = {9.0f, 9.0f, 0.0f, 0.0f};
  u64 addr() { return reinterpret_cast<u64>(f); }
};

// Presents at the given gaps (ns) after a first present at t = 1 s; returns the time.
u64 run(FrameStep& s, u64 t, const std::vector<u64>& gaps, int interval = 1) {
  for (u64 g : gaps) {
    t += g;
    s.present(t, interval);
  }
  return t;
}

TEST(FrameStepPage, IsFoundOnlyAlignedAndInsideTheImage) {
  const LoadedModule* main = main_module();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(frame_step_page(*main), 0u) << "the synthetic game reserves a page";
  EXPECT_EQ(frame_step_page(*main), find_symbol("orbel_frame_step"));
  // Only image_size - 16 is accepted, where a 16-byte page ends exactly at the image's end; offset
  // 0, the unaligned offsets, image_size - 8 and beyond, and ~u64(7), whose sum with the base
  // wraps, all give 0.
  struct Case {
    u64 offset;
    bool found;
  } cases[] = {{0, false}, {4, false}, {12, false}, {main->image_size - 16, true}, {main->image_size - 12, false},
               {main->image_size - 8, false}, {main->image_size, false}, {main->image_size + 8, false},
               {~u64(7), false}};
  for (const Case& c : cases) {
    // The module and its info are copied, so only the copy's frame_step_offset changes and the
    // loaded module stays as it was.
    ModuleInfo info = *main->info;
    info.frame_step_offset = c.offset;
    LoadedModule copy = *main;
    copy.info = &info;
    const u64 page = frame_step_page(copy);
    EXPECT_EQ(page != 0, c.found) << "offset " << c.offset;
    if (c.found) EXPECT_EQ(page, copy.base + c.offset);
    // init_frame_step(0) writes the log line checked below.
    if (!c.found) init_frame_step(page);
  }
  EXPECT_NE(log_text().find("orbel: real-time frame step page was not reserved; retaining the game's original frame timing"),
            std::string::npos);
}

TEST(FrameStepPage, StartsAtOneFrameOfSixtyAndSixteenByNine) {
  Page p;
  // The speed set here beforehand is reset to 100 when the step is initialized.
  plat::overlay_game_speed(50);
  init_frame_step(p.addr());
  EXPECT_EQ(p.f[0], 1.0f);
  EXPECT_EQ(p.f[1], 0.016666668f);
  u32 bits;
  std::memcpy(&bits, &p.f[2], 4);
  EXPECT_EQ(bits, 0x3FE38E39u);
  EXPECT_EQ(plat::game_speed(), 100.0);
  EXPECT_NE(log_text().find("orbel: real-time frame step initialized at 16.67 ms"), std::string::npos);
}

// Each case: the cap and hold, the gaps after the first present, the step expected.
TEST(FrameStep, Sequences) {
  ASSERT_TRUE(realtime_frame_step());
  // The clamp case: the 200 ms gap is cut down before it enters the ring, so the step stays at
  // 1/60. At cap 30 with long gaps the step stops at 1/15 s, so f[0] is 4. A hold at 60 under cap
  // 144 sets the step to 1/60 despite 144 Hz gaps, while a hold at 60 under cap 60 leaves the
  // measured 20 ms.
  struct Case {
    const char* what;
    int cap, hold;
    std::vector<u64> gaps;
    float seconds;  // 9: the page is left as it was
  } cases[] = {
      {"first present writes nothing", 60, 0, {}, 9.0f},
      {"16.7 ms at cap 60", 60, 0, {kFrame60}, float(1.0 / 60)},
      {"cap 30", 30, 0, std::vector<u64>(6, 33'333'333), float(1.0 / 30)},
      {"cap 90", 90, 0, std::vector<u64>(6, 11'111'111), float(1.0 / 90)},
      {"cap 144", 144, 0, std::vector<u64>(6, 6'944'444), float(1.0 / 144)},
      {"a 200-ms hitch is clamped before it enters the ring", 60, 0, {kFrame60, kFrame60, kFrame60, kFrame60, 200'000'000},
       float(1.0 / 60)},
      {"never more than 1/15 s", 30, 0, std::vector<u64>(20, 200'000'000), float(1.0 / 15)},
      {"a hold at 60 under 144", 144, 60, {6'944'444, 6'944'444}, float(1.0 / 60)},
      {"a hold at 60 under 60 lowers nothing", 60, 60, {20'000'000, 20'000'000}, 0.02f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cap and the hold are global, so they are set before the FrameStep is made and restored
    // after the loop for later tests.
    nvn::set_frame_cap(c.cap);
    nvn::hold_frame_cap(c.hold);
    Page p;
    FrameStep s(p.addr());
    run(s, 1'000'000'000, {0});
    // Both runs start at 1 s, so the gaps are counted from the first present, which lands at
    // exactly 1 s.
    run(s, 1'000'000'000, c.gaps);
    EXPECT_EQ(p.f[1], c.seconds);
    // f[0] is the step in 1/60-s frames, so 1/30 s gives 2.0f.
    if (c.seconds != 9.0f) EXPECT_EQ(p.f[0], c.seconds * 60.0f);
  }
  nvn::hold_frame_cap(0);
  nvn::set_frame_cap(60);
}

TEST(FrameStep, GapOf300MsResetsAndLeavesThePage) {
  nvn::set_frame_cap(60);
  Page p;
  FrameStep s(p.addr());
  u64 t = run(s, 1'000'000'000, {0, 25'000'000, 25'000'000});
  // The 25 ms gaps move the step off 1/60; otherwise the 1/60 checked at the end would prove no
  // reset.
  ASSERT_NE(p.f[1], float(1.0 / 60));
  p.f[0] = p.f[1] = 9.0f;
  t = run(s, t, {300'000'000});
  EXPECT_EQ(p.f[1], 9.0f);
  EXPECT_EQ(p.f[0], 9.0f);
  // The ring starts afresh: the next frame is measured against the nominal period.
  run(s, t, {kFrame60});
  EXPECT_EQ(p.f[1], float(1.0 / 60));
}

// Five 120 ms frames span 0.6 s, so the checks before them (0 to 0.48 s) still see 123. After the
// readout each step is held to 1/15 s, about 0.0667 of every 0.12 s, which is under 56 %.
TEST(FrameStep, ReadsOutTheGameSpeedEveryHalfSecondAndReportsEvery30s) {
  nvn::set_frame_cap(60);
  Page p;
  FrameStep s(p.addr());
  plat::overlay_game_speed(123);
  u64 t = run(s, 5'000'000'000, {0});
  double simulated = 0, elapsed = 0;
  // 120-ms frames: the step grows towards them but stops at 1/15 s.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(plat::game_speed(), 123.0) << "no readout before half a second";
    t = run(s, t, {120'000'000});
    simulated += p.f[1];
    elapsed += 0.12;
  }
  EXPECT_NEAR(plat::game_speed(), simulated / elapsed * 100, 0.01);
  EXPECT_LT(plat::game_speed(), 56.0);

  FrameStep r(p.addr());
  // The first present writes nothing, so the 1800 gaps that follow span exactly 30 s and make one
  // report line.
  run(r, 1'000'000'000, std::vector<u64>(1801, kFrame60));
  const std::string text = log_text();
  EXPECT_NE(text.find("orbel: real-time frame step enabled: 1800 presents in 30.0 s (60.0 fps), simulation step 1.0000 of "
                      "elapsed time"),
            std::string::npos);
  EXPECT_EQ(text.find("orbel: real-time frame step enabled: 1 presents"), std::string::npos) << "one line per 30 s";
}

// NX_REALTIME_FRAME_STEP=0, an entry of its own: the step is the present interval.
TEST(RealtimeOff, StepIsThePresentInterval) {
  ASSERT_FALSE(realtime_frame_step());
  nvn::set_frame_cap(30);
  // With real time off, the cap of 30 and the 50 ms gap are ignored: intervals 0, 1 and -1 all
  // give one frame of 1/60 s, and only 2 gives two frames, 1/30 s.
  for (int interval : {0, 1, -1, 2}) {
    SCOPED_TRACE(interval);
    Page p;
    FrameStep s(p.addr());
    run(s, 1'000'000'000, {0, 50'000'000}, interval);
    EXPECT_EQ(p.f[0], interval == 2 ? 2.0f : 1.0f);
    EXPECT_EQ(p.f[1], interval == 2 ? float(1.0 / 30) : float(1.0 / 60));
  }
  nvn::set_frame_cap(60);
}

TEST(SceneHold, HoldsFromTheHouseSceneToTheWorldMap) {
  // The names hold the music prefix, the scene-load folder and the house file; the guest paths
  // below carry a "rom:/" prefix that the names do not.
  const SceneNames names{"Sound/Stream/WorldMap", "Stage/LoadInfo/", "House01.byml"};
  nvn::set_frame_cap(144);
  scene_hold(names, "Sound/Stream/WorldMap_A.bfstm");
  EXPECT_EQ(nvn::held_frame_cap(), 0) << "music with no hold on";
  scene_hold(names, "rom:/Stage/LoadInfo/House01.byml");
  // A second house load while the hold is on writes no further hold line, which is why three hold
  // lines are expected, not four.
  scene_hold(names, "rom:/Stage/LoadInfo/House01.byml");
  EXPECT_EQ(nvn::held_frame_cap(), 60);
  scene_hold(names, "rom:/Stage/LoadInfo/Field02.byml");
  EXPECT_EQ(nvn::held_frame_cap(), 0);
  scene_hold(names, "rom:/Stage/LoadInfo/House01.byml");
  // Loading the world-map music releases the hold with its own log line.
  scene_hold(names, "rom:/Sound/Stream/WorldMap_A.bfstm");
  EXPECT_EQ(nvn::held_frame_cap(), 0);
  // The product's names are unknown: nothing matches, not even through an empty prefix.
  scene_hold(kSceneNames, "rom:/Stage/LoadInfo/House01.byml");
  EXPECT_EQ(nvn::held_frame_cap(), 0);
  const SceneNames no_music{"", "Stage/LoadInfo/", "House01.byml"};
  scene_hold(no_music, "rom:/Stage/LoadInfo/House01.byml");
  // With an empty music prefix the music path matches nothing, so the hold set just before stays
  // at 60.
  scene_hold(no_music, "rom:/Sound/Stream/WorldMap_A.bfstm");
  EXPECT_EQ(nvn::held_frame_cap(), 60) << "the empty music prefix released the hold";
  scene_hold(names, "rom:/Stage/LoadInfo/Field02.byml");
  EXPECT_EQ(nvn::held_frame_cap(), 0);
  const std::string text = log_text();
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("orbel: first house scene loading: frame cap held at 60 for dialogue compatibility"), 3u);
  EXPECT_EQ(count("orbel: first house scene left: selected frame cap restored"), 2u);
  EXPECT_EQ(count("orbel: first house scene left for world map: selected frame cap restored"), 1u);
  // The cap is global; 60 is restored for later tests.
  nvn::set_frame_cap(60);
}

}  // namespace
}  // namespace nx::game
