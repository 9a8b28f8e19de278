// The program's own window on the demo game: title, full-screen keys sent as X key
// events, the settings file, close, and NX_HEADLESS.
#include <gtest/gtest.h>


#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/support/x_windows.h"
#include "tests/window/background.h"

namespace {

using nx::test::eventually;
using nx::test::TempDir;

// The first test compares the window's whole title against this string, while window_of looks the
// window up by its leading words and the process id.
constexpr const char* kTitle = "Tarrowfell Orbel (PC recomp)  -  F11: fullscreen";

bool have(const char* program) {
  // Asks the shell's `command -v`, which exits with 0 only when the program is found, so a missing
  // tool turns into a skipped test rather than a failure.
  return nx::test::run_child("sh", {"-c", std::string("command -v ") + program}).code == 0;
}

// Strips the trailing newline and spaces from xdotool output so that values such as a window id
// compare and parse as plain text.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string xdotool(const std::vector<std::string>& args) { return trim(nx::test::run_child("xdotool", args).out); }

// orbel --play on a data folder with the demo staying until its window closes.
class Program : public nx::test::Background {
 public:
  Program(const std::string& data, std::vector<std::string> env)
      : Background({NX_ORBEL_PATH, "--play"}, with(data, std::move(env))) {}

 private:
  // Appends the data folder and the window scenario after the caller's variables, so the headless
  // test's NX_HEADLESS=1 sits alongside them.
  static std::vector<std::string> with(const std::string& data, std::vector<std::string> env) {
    env.push_back("NX_DATA_ROOT=" + data);
    env.push_back("NX_DEMO_SCENARIO=window");
    return env;
  }
};

// The program's game window (by its process id and title), "" until it exists.
std::string window_of(Program& p) { return nx::test::find_window({.title = "Tarrowfell Orbel", .pid = p.pid()}); }

// Turns the `--shell` output (lines like X=0, Y=0, WIDTH=1920, HEIGHT=1080) into "0,0 1920x1080",
// the form the tests compare against.
std::string geometry(const std::string& id) {
  std::string g = xdotool({"getwindowgeometry", "--shell", id});
  auto field = [&](const char* name) {
    auto at = g.find(std::string(name) + "=");
    // Takes the text after "NAME=" up to the next newline; a missing field becomes "", which makes
    // the compared string differ.
    return at == std::string::npos ? std::string() : g.substr(at + std::strlen(name) + 1, g.find('\n', at) - at - std::strlen(name) - 1);
  };
  return field("X") + "," + field("Y") + " " + field("WIDTH") + "x" + field("HEIGHT");
}

// Skips rather than fails when no X display or no xdotool is available.
#define NEEDS_DISPLAY_AND_XDOTOOL()                                                        \
  const char* display = std::getenv("DISPLAY");                                            \
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set";           \
  if (!have("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/deps.sh installs it)"

TEST(DemoWindow, FullScreenKeysWriteTheSettingsAndCloseEndsWithZero) {
  NEEDS_DISPLAY_AND_XDOTOOL();
  TempDir dir;
  nx::test::write_game_data(dir.path());
  // The saved windowed size of 960x540 is what the windowed geometry check below waits for.
  nx::test::write_file(dir / "pc-settings.ini", "width=960\nheight=540\n");
  Program p(dir.path(), {});
  std::string id;
  // Stops waiting either when the program has already exited or when its window appears; the next
  // assertion tells these apart by whether an id was captured.
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0 || !(id = window_of(p)).empty(); }))
      << "no window; log:\n" << nx::test::read_file(dir / "nx.log");
  ASSERT_FALSE(id.empty()) << "the program ended with " << p.poll() << ":\n" << nx::test::read_file(dir / "nx.log");
  EXPECT_EQ(nx::test::window_title(id), kTitle);
  EXPECT_TRUE(eventually([&] { return nx::test::mapped(std::stoul(id)); }));
  std::string windowed;
  ASSERT_TRUE(eventually([&] { return (windowed = geometry(id)).find(" 960x540") != std::string::npos; }))
      << windowed;
  std::string screen = xdotool({"getdisplaygeometry"});
  // getdisplaygeometry prints "W H", so a 1920 1080 screen gives the expected full-screen geometry
  // "0,0 1920x1080".
  std::string full = "0,0 " + screen.replace(screen.find(' '), 1, "x");

  struct Step {
    const char* keys;
    // These are references to the two local strings, which outlive the steps array.
    const std::string& geometry;
    const char* setting;
  } steps[] = {{"F11", full, "fullscreen=1\n"},
               {"F11", windowed, "fullscreen=0\n"},
               {"alt+Return", full, "fullscreen=1\n"},
               {"alt+Return", windowed, "fullscreen=0\n"}};
  // Each key press toggles the mode, so the order alternates full screen and windowed, and each
  // change must also reach the settings file.
  for (const Step& s : steps) {
    xdotool({"key", "--window", id, s.keys});
    std::string now;
    EXPECT_TRUE(eventually([&] { return (now = geometry(id)) == s.geometry; })) << s.keys << ": " << now;
    std::string settings;
    EXPECT_TRUE(eventually([&] {
      settings = nx::test::read_file(dir / "pc-settings.ini");
      return settings.find(s.setting) != std::string::npos;
    })) << s.keys << ":\n" << settings;
  }

  // After the close request the program should end on its own with code 0 and log the closing
  // line.
  ASSERT_TRUE(nx::test::request_close(std::stoul(id)));
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0; })) << "still running after the close request";
  EXPECT_EQ(p.poll(), 0);
  std::string log = nx::test::read_file(dir / "nx.log");
  EXPECT_NE(log.find("\nwindow closed\n"), std::string::npos) << log;
}

TEST(DemoWindow, HeadlessKeepsTheWindowHidden) {
  NEEDS_DISPLAY_AND_XDOTOOL();
  TempDir dir;
  nx::test::write_game_data(dir.path());
  // With fullscreen=1 saved, a window that went full screen despite NX_HEADLESS would show up as a
  // geometry at "0,0".
  nx::test::write_file(dir / "pc-settings.ini", "fullscreen=1\n");
  Program p(dir.path(), {"NX_HEADLESS=1"});
  std::string id;
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0 || !(id = window_of(p)).empty(); }))
      << "no window; log:\n" << nx::test::read_file(dir / "nx.log");
  ASSERT_FALSE(id.empty()) << "exit code " << p.poll() << "; log:\n" << nx::test::read_file(dir / "nx.log");
  // Once the guest runs on past the window, the window has had every chance to show.
  ASSERT_TRUE(eventually([&] {
    return p.poll() >= 0 || nx::test::read_file(dir / "nx.log").find("[guest] demo: done") != std::string::npos;
  }));
  // The window exists but must never have been mapped on screen.
  EXPECT_FALSE(nx::test::mapped(std::stoul(id)));
  const std::string g = geometry(id);
  EXPECT_EQ(g.find("0,0 "), std::string::npos) << "headless is never full screen: " << g;
  ASSERT_TRUE(nx::test::request_close(std::stoul(id)));
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0; }));
  EXPECT_EQ(p.poll(), 0);
}

}  // namespace
