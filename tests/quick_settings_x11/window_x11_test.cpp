// The Quick Settings window on an X server of its own (tests/support/own_display.sh), the overlay off: F1
// opens it centred over the game window, clicks sent with xdotool change
// "pc-settings.ini", and a key and a virtual gamepad button are captured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "overlay/overlay.h"
#include "platform/os/window/game_window.h"
#include "platform/os/input/input.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "platform/os/panels/quick_settings.h"
#include "platform/os/spawn.h"
#include "tests/input/virtual_pad.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"
#include "tests/support/window_data.h"
#include "tests/support/x_windows.h"

namespace nx::plat {
namespace {

using nx::test::read_file;
using nx::test::wait_until;

std::string xdotool(const std::vector<std::string>& args) {
  std::string out;
  EXPECT_EQ(run_capture("xdotool", args, out), 0) << args[0];
  return out;
}

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

// The window's place and size on the screen, from `xdotool getwindowgeometry --shell`.
Geometry geometry(const std::string& window) {
  Geometry g;
  std::istringstream in(xdotool({"getwindowgeometry", "--shell", window}));
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    int v = std::atoi(line.c_str() + eq + 1);
    if (k == "X") g.x = v;
    if (k == "Y") g.y = v;
    if (k == "WIDTH") g.w = v;
    if (k == "HEIGHT") g.h = v;
  }
  return g;
}

// The first viewable window with that title (`whole`) or with it in its title.
std::string visible_window(const std::string& title, bool whole = false) {
  return nx::test::find_window({.title = title, .viewable = true, .whole = whole});
}

void click(const std::string& window, int x, int y) {
  // --sync: the pointer is there before the click is sent.
  xdotool({"mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y)});
  xdotool({"click", "1"});
}

TEST(QuickSettingsX11, OpensOverTheGameWindowAndSavesWhatItChanges) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set";
  if (overlay::enabled()) GTEST_SKIP() << "runs in the entry with NX_IMGUI_MENU=0";
  const std::string& data = nx::test::window_data_root();
  ASSERT_EQ(data_root(), data);
  const std::string ini = data + "/pc-settings.ini";
  auto saved = [&](const std::string& line) { return read_file(ini).find(line + "\n") != std::string::npos; };

  ASSERT_NE(create_window(), nullptr);
  sample_players();  // the input poller forwards controller presses to the window
  std::string game;
  ASSERT_TRUE(wait_until([&] { return !(game = visible_window("PC recomp")).empty(); }));
  Geometry g = geometry(game);

  xdotool({"windowfocus", "--sync", game});
  xdotool({"key", "F1"});
  ASSERT_TRUE(wait_until([] { return pc_menu_open(); }));
  std::string menu;
  ASSERT_TRUE(wait_until([&] { return !(menu = visible_window("Quick Settings", true)).empty(); }));
  Geometry q;
  ASSERT_TRUE(wait_until([&] {
    q = geometry(menu);
    return q.w == 560 && q.h == 620;
  }));
  EXPECT_EQ(q.x, g.x + (g.w - 560) / 2);
  EXPECT_EQ(q.y, g.y + (g.h - 620) / 2);

  // Overlay tab, then the metrics switch: saved, and the metrics window shows.
  click(menu, 380, 100);
  click(menu, 100, 160);
  ASSERT_TRUE(wait_until([&] { return saved("metrics_enabled=1"); })) << read_file(ini);
  EXPECT_TRUE(wait_until([&] { return !visible_window("Orbel Metrics", true).empty(); }));
  // Video tab, frame cap forward: 60 -> 90.
  click(menu, 60, 100);
  click(menu, 480, 345);
  ASSERT_TRUE(wait_until([&] { return saved("frame_cap=90"); })) << read_file(ini);

  // Controls tab: the keyboard box of action B, then the K key (virtual key 75).
  click(menu, 280, 100);
  click(menu, 200, 200 + 22 + 10);
  xdotool({"key", "k"});
  ASSERT_TRUE(wait_until([&] { return saved("keyboard_1=75"); })) << read_file(ini);

  // The controller box of action X, then Y on a virtual gamepad (physical 3).
  nx::test::VirtualPad pad("Capture Pad");
  ASSERT_TRUE(pad.attached());
  ASSERT_TRUE(wait_until([] { return sample_players().name[0] == "Capture Pad"; }));
  click(menu, 400, 200 + 22 * 2 + 10);
  // The press reaches the window by the input poller, not through the X server behind
  // the click, so on a loaded machine it can come before the click armed the capture,
  // and the window ignores a press then: pressed again until the binding is saved. Each
  // press and release is sampled before the next, so each press is an edge.
  bool bound = false;
  for (int attempt = 0; attempt < 6 && !bound; ++attempt) {
    pad.button(SDL_CONTROLLER_BUTTON_Y, true);
    sample_players_now();
    bound = wait_until([&] { return saved("controller_2=3"); }, nx::test::kWaitLimitMs / 6);
    pad.button(SDL_CONTROLLER_BUTTON_Y, false);
    sample_players_now();
  }
  ASSERT_TRUE(bound) << read_file(ini);
  EXPECT_TRUE(saved("controller_custom_mask=4"));

  // Esc closes it.
  xdotool({"key", "Escape"});
  EXPECT_TRUE(wait_until([] { return !pc_menu_open(); }));
  EXPECT_TRUE(wait_until([&] { return visible_window("Quick Settings", true).empty(); }));
}

TEST(QuickSettingsX11Overlay, MetricsWindowStaysHiddenWhileTheOverlayDrawsItsOwn) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set";
  if (!overlay::enabled()) GTEST_SKIP() << "runs in the entry with the overlay on";
  const std::string& data = nx::test::window_data_root();
  ASSERT_EQ(data_root(), data);
  g_pc_settings.update([](PcMenuState& s) { s.metrics_enabled = true; });
  ASSERT_NE(create_window(), nullptr);
  ASSERT_TRUE(wait_until([&] { return !visible_window("PC recomp").empty(); }));
  EXPECT_TRUE(visible_window("Orbel Metrics", true).empty());
  // A settings change applied while running keeps it hidden too.
  PcMenuState s = g_pc_settings.get();
  s.metric_fps = !s.metric_fps;
  ASSERT_TRUE(post_settings(s, true));
  ASSERT_TRUE(wait_until([&] { return read_file(data + "/pc-settings.ini").find("metrics_enabled=1") != std::string::npos; }));
  EXPECT_TRUE(visible_window("Orbel Metrics", true).empty());
  EXPECT_FALSE(pc_menu_open());
}

}  // namespace
}  // namespace nx::plat
