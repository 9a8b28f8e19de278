// The demo's frame loop (NX_DEMO_SCENARIO=frames) with the metrics panel switched on in
// its settings: the panel shows over the presented picture on a private display.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

}  // namespace
}  // namespace nx::test
