// The Quick Settings menu over the demo's frame loop on a private display: F1 opens it,
// keys sent with xdotool change rows that land in "pc-settings.ini" (the aspect, VSync,
// the frame cap), and Esc closes it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/support/screen.h"
#include "tests/window/background.h"

namespace nx::test {
namespace {

constexpr u32 kW = 960, kH = 540;

std::string xdotool(const std::vector<std::string>& args) {
  std::string out = run_child("xdotool", args).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The theme's accent (#FF5EA8) over the menu's panel: strongly red, some blue, little green.
bool accent_like(const u8* p) { return p[0] > 170 && p[1] < 150 && p[2] > 90 && p[0] > p[2]; }

class DemoMenuRun {
 public:
  DemoMenuRun() {
    write_game_data(dir_.path());
    write_file(dir_.path() + "/pc-settings.ini", "width=960\nheight=540\n");
    program_ = std::make_unique<Background>(std::vector<std::string>{NX_ORBEL_PATH, "--play"},
                                            std::vector<std::string>{"NX_DATA_ROOT=" + dir_.path(),
                                                                     "NX_DEMO_SCENARIO=frames"});
  }
  std::string log() const { return read_file(dir_.path() + "/nx.log"); }
  std::string settings() const { return read_file(dir_.path() + "/pc-settings.ini"); }
  int poll() { return program_->poll(); }
  // The game window once the overlay draws over its frames; "" when the program ended.
  std::string window() {
    std::string id;
    eventually([&] {
      if (poll() >= 0) return true;
      const std::string ids = xdotool({"search", "--all", "--pid", std::to_string(program_->pid()), "--name",
                                       "Tarrowfell Orbel"});
      id = ids.substr(0, ids.find('\n'));
      return !id.empty() && log().find("overlay: Dear ImGui 1.86 on Vulkan") != std::string::npos;
    });
    return poll() >= 0 ? std::string() : id;
  }
  // Counts of `part` in the log so far, to wait for the next one.
  size_t count(const std::string& part) const {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  bool wait_log(const std::string& part, size_t at_least = 1) {
    return eventually([&] { return poll() >= 0 || count(part) >= at_least; }) && count(part) >= at_least;
  }
  bool wait_setting(const std::string& line) {
    return eventually([&] { return settings().find(line + "\n") != std::string::npos; });
  }

 private:
  TempDir dir_;
  std::unique_ptr<Background> program_;
};

void keys(const std::string& id, const std::vector<std::string>& names) {
  std::vector<std::string> args = {"key", "--window", id};
  args.insert(args.end(), names.begin(), names.end());
  ASSERT_EQ(run_child("xdotool", args).code, 0);
}

std::vector<std::string> times(const char* key, int n) { return std::vector<std::string>(size_t(n), key); }

TEST(DemoMenu, KeysChangeRowsSavedInTheSettingsFile) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  DemoMenuRun run;
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << "exit " << run.poll() << "\n" << run.log();

  keys(id, {"F1"});
  ASSERT_TRUE(run.wait_log("overlay: menu opened")) << run.log();
  // The accent bar along the menu's top edge, a few rows below the screen's top.
  Picture screen;
  const bool bar = eventually([&] {
    if (!read_screen(screen)) return false;
    for (u32 y = 0; y < 24; ++y)
      if (accent_like(screen.at(kW / 2, y)) && accent_like(screen.at(kW / 4, y))) return true;
    return false;
  });
  if (!bar) save_png(screen, "demo_menu_open");
  EXPECT_TRUE(bar) << "no accent bar at the top of the menu";

  // Video: the first row is the aspect. 32:9 widens the window at its height, and back
  // at 16:9 it narrows again.
  keys(id, {"Down", "Right", "Right"});
  EXPECT_TRUE(run.wait_setting("aspect_ratio=2")) << run.settings();
  EXPECT_TRUE(run.wait_setting("width=1920")) << run.settings();
  EXPECT_NE(run.settings().find("height=540\n"), std::string::npos) << run.settings();
  keys(id, {"Left", "Left"});
  EXPECT_TRUE(run.wait_setting("aspect_ratio=0")) << run.settings();
  EXPECT_TRUE(run.wait_setting("width=960")) << run.settings();
  // VSync is the tenth row, the frame cap the eleventh.
  std::vector<std::string> to_vsync = times("Down", 9);
  to_vsync.push_back("Right");
  keys(id, to_vsync);
  EXPECT_TRUE(run.wait_setting("vsync=2")) << run.settings();
  keys(id, {"Down", "Right"});
  EXPECT_TRUE(run.wait_setting("frame_cap=90")) << run.settings();

  // Esc closes the menu.
  keys(id, {"Escape"});
  EXPECT_TRUE(run.wait_log("overlay: menu closed (Esc)")) << run.log();
  EXPECT_EQ(run.poll(), -1) << run.log();
}

}  // namespace
}  // namespace nx::test
