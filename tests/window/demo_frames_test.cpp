// The demo's frame loop (NX_DEMO_SCENARIO=frames, what scripts/run.sh plays) on a
// private display read back: it draws the scene every frame with a marker that moves and
// answers the pad, and with the metrics panel switched on in its settings the panel
// shows over the presented picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/support/screen.h"
#include "tests/window/background.h"

namespace nx::test {
namespace {

TEST(DemoFrames, ShowsTheMetricsPanel) {
  std::string why;
  if (!start_display(640, 360, why)) GTEST_SKIP() << why;
  TempDir dir;
  write_game_data(dir.path());
  write_file(dir.path() + "/pc-settings.ini", "width=640\nheight=360\nmetrics_enabled=1\noverlay_position=0\n");
  Background p({NX_ORBEL_PATH, "--play"}, {"NX_DATA_ROOT=" + dir.path(), "NX_DEMO_SCENARIO=frames"});
  // A strip of the panel's top padding (scale 0.5 at 360 rows: 8 pixels of margin, 6 of
  // padding), #161236 at 0.82 over the picture's corner pixel.
  static const u8 panel[3] = {0x16, 0x12, 0x36};
  Picture screen;
  std::string detail;
  const bool shown = eventually([&] {
    if (p.poll() >= 0 || !read_screen(screen)) return false;
    const u8* under = screen.at(2, 2);
    u8 want[3];
    for (int c = 0; c < 3; ++c)
      want[c] = u8(std::lround(float(panel[c]) * 209.f / 255.f + float(under[c]) * 46.f / 255.f));
    detail.clear();
    return count_off(screen, 20, 9, 60, 13, [&](u32, u32) { return want; }, 3, detail) == 0;
  });
  if (!shown) save_png(screen, "demo_frames");
  EXPECT_TRUE(shown) << detail << "\nexit " << p.poll() << "\n" << read_file(dir.path() + "/nx.log");
  const std::string log = read_file(dir.path() + "/nx.log");
  EXPECT_NE(log.find("overlay: Dear ImGui 1.86 on Vulkan"), std::string::npos) << log;
  EXPECT_EQ(p.poll(), -1) << "the loop runs until the window closes";
}

// Places of the scene (fractions of the screen) well inside one colour each, none on the
// marker's row: the clear colour in three corners, the two small quads, the cyan
// rectangle, the green triangle and the compute-fed yellow one.
struct Spot {
  float x, y;
  u8 rgb[3];
};
constexpr Spot kScene[] = {{0.01f, 0.02f, {0, 64, 128}},  {0.98f, 0.02f, {0, 64, 128}}, {0.01f, 0.98f, {0, 64, 128}},
                           {0.125f, 0.125f, {255, 0, 0}}, {0.28f, 0.125f, {0, 0, 255}}, {0.7f, 0.17f, {0, 255, 255}},
                           {0.6f, 0.6f, {0, 255, 0}},     {0.9f, 0.5f, {255, 255, 0}}};

bool scene_shown(const Picture& p, std::string& why) {
  for (const Spot& s : kScene) {
    const u32 x = u32(s.x * float(p.width)), y = u32(s.y * float(p.height));
    const u8* got = p.at(x, y);
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(got[c]) - int(s.rgb[c])) > 8) {
        why = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(got[0]) + " " +
              std::to_string(got[1]) + " " + std::to_string(got[2]);
        return false;
      }
  }
  return true;
}

// The middle column of the orange marker (A held); -1 when none shows.
int marker_x(const Picture& p) {
  u64 sum = 0, n = 0;
  for (u32 y = 0; y < p.height; ++y)
    for (u32 x = 0; x < p.width; ++x) {
      const u8* c = p.at(x, y);
      if (c[0] > 240 && std::abs(int(c[1]) - 115) <= 12 && c[2] < 16) sum += x, ++n;
    }
  return n < 50 ? -1 : int(sum / n);
}

TEST(DemoFrames, DrawsTheSceneUntilClosedWithAMarkerThatMovesAndAnswersThePad) {
  std::string why;
  if (!start_display(640, 360, why)) GTEST_SKIP() << why;
  TempDir dir;
  write_game_data(dir.path());
  write_file(dir.path() + "/pc-settings.ini", "width=640\nheight=360\n");
  // A held on player 1's pad from the first read on turns the marker orange.
  Background p({NX_ORBEL_PATH, "--play"},
               {"NX_DATA_ROOT=" + dir.path(), "NX_DEMO_SCENARIO=frames", "NX_INPUT_SCRIPT=0:A:100000"});
  const std::string log = dir.path() + "/nx.log";
  // Past the demo's own three frames, in its loop.
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0 || read_file(log).find("[guest] demo: done") != std::string::npos; }))
      << read_file(log);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Picture first, later;
  int first_x = -1, later_x = -1;
  const bool shown = eventually([&] {
    return p.poll() < 0 && read_screen(first) && scene_shown(first, why) && (first_x = marker_x(first)) >= 0;
  });
  if (!shown) save_png(first, "demo_frames_scene");
  ASSERT_TRUE(shown) << why << "; marker at " << first_x << "\nexit " << p.poll() << "\n" << read_file(log);
  // Seconds later the scene is still drawn, and the marker has moved.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const bool moved = eventually([&] {
    return p.poll() < 0 && read_screen(later) && scene_shown(later, why) && (later_x = marker_x(later)) >= 0 &&
           std::abs(later_x - first_x) > 4;
  });
  if (!moved) save_png(later, "demo_frames_later");
  EXPECT_TRUE(moved) << why << "; marker at " << first_x << " then " << later_x << "\nexit " << p.poll();
  EXPECT_EQ(p.poll(), -1) << "the loop runs until the window closes";
}

}  // namespace
}  // namespace nx::test
