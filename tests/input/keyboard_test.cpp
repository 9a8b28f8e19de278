// The keyboard on the real game window under X: keys sent with xdotool drive the
// keyboard bindings, the fixed WASD stick and fast-forward, only while the window has
// keyboard focus.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/window/game_window.h"
#include "platform/os/input/input.h"
#include "platform/os/input/key_state.h"
#include "platform/os/plat.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"
#include "tests/support/window_data.h"

namespace nx::plat {
namespace {

using nx::test::wait_until;

bool have_xdotool() { return nx::test::run_child("sh", {"-c", "command -v xdotool"}).code == 0; }

void xdotool(const std::vector<std::string>& args) {
  nx::test::ChildResult r = nx::test::run_child("xdotool", args);
  EXPECT_EQ(r.code, 0) << r.err;
}

PadState pad0() {
  PadState p;
  read_pad_player(0, p);
  return p;
}

// Keyboard focus to nobody: the game window loses it as to another window.
void focus_elsewhere() {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetInputFocus(d, None, RevertToNone, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

TEST(KeyboardX11, KeysDriveBindingsAndFastForwardOnlyWithFocus) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set";
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed (scripts/deps.sh installs it)";
  nx::test::window_data_root();
  auto* w = static_cast<SDL_Window*>(create_window());
  ASSERT_NE(w, nullptr);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(w, &info)) << SDL_GetError();
  const std::string id = std::to_string(info.info.x11.window);
  // No window manager here: focus goes where it is put.
  xdotool({"windowfocus", "--sync", id});
  ASSERT_TRUE(wait_until([] { return window_in_front(); }));

  xdotool({"keydown", "space", "Shift_R", "Right"});  // A, B (either Shift), the Right binding
  EXPECT_TRUE(wait_until([] { return pad0() == PadState{0x1 | 0x2 | 0x4000, 32767, 0, 0, 0}; }))
      << std::hex << pad0().buttons << " " << std::dec << pad0().lx;
  xdotool({"keydown", "w", "a"});
  EXPECT_TRUE(wait_until([] { return pad0() == PadState{0x1 | 0x2 | 0x4000, -32767, 32767, 0, 0}; }))
      << "WASD moves the stick over the bound key, with no button: " << pad0().lx << " " << pad0().ly;
  xdotool({"keyup", "space", "Shift_R", "Right", "w", "a"});
  EXPECT_TRUE(wait_until([] { return pad0() == PadState{}; }));
  EXPECT_FALSE(fast_forward());
  xdotool({"keydown", "Tab"});
  EXPECT_TRUE(wait_until([] { return fast_forward(); }));

  // Focus gone with Tab and Space held: nothing counts.
  xdotool({"keydown", "space"});
  ASSERT_TRUE(wait_until([] { return pad0().buttons == 0x1; }));
  focus_elsewhere();
  EXPECT_TRUE(wait_until([] { return !window_in_front(); }));
  EXPECT_TRUE(wait_until([] { return !fast_forward() && pad0() == PadState{}; }));
  xdotool({"keyup", "space", "Tab"});
  // Back in front: keys count again.
  xdotool({"windowfocus", "--sync", id});
  ASSERT_TRUE(wait_until([] { return window_in_front(); }));
  xdotool({"key", "--delay", "0", "Tab"});  // a press and release
  xdotool({"keydown", "Return"});
  EXPECT_TRUE(wait_until([] { return pad0().buttons == 0x400; })) << "Enter is Plus";
  xdotool({"keyup", "Return"});
  EXPECT_TRUE(wait_until([] { return pad0() == PadState{}; }));
}

}  // namespace
}  // namespace nx::plat
