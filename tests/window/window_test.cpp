// The game window in this process, on the display the tests run under. The window lives
// until the process ends: each test runs in a process of its own, and all but the one
// before the window exists again in one.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "overlay/overlay.h"
#include "platform/os/window/game_window.h"
#include "platform/os/window/window_layout.h"
#include "platform/os/window/window_native.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "platform/os/window/window_size.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"
#include "tests/support/window_data.h"

namespace nx::plat {
namespace {

bool display_set() {
  const char* d = std::getenv("DISPLAY");
  return d && d[0];
}

int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    n += line == name;
  }
  return n;
}

void push_key(SDL_Scancode sc, bool repeat, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(g_window.load()));
  e.key.state = SDL_PRESSED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = sc;
  e.key.keysym.mod = mod;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

std::pair<unsigned, unsigned> size_now() {
  unsigned w = 0, h = 0;
  window_size(w, h);
  return {w, h};
}

// The window's top-left on the screen, as the X server has it (its own connection: the
// window thread owns SDL's).
std::pair<int, int> screen_position() {
  NativeWindow native{};
  if (!native_window(g_window.load(), native)) return {-99999, -99999};
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {-99999, -99999};
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, Window(native.window), DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XCloseDisplay(d);
  return {x, y};
}

// Full-screen changes save the settings file: into a data folder of this process's own
// (set before anything asks for the data folder).
void private_data_root() {
  const std::string& dir = nx::test::window_data_root();
  ASSERT_EQ(data_root(), dir);
}

#define NEEDS_DISPLAY()                                                  \
  if (!display_set()) GTEST_SKIP() << "no display: DISPLAY is not set"; \
  private_data_root()

TEST(Window, TwoFirstCallsStartOneWindowThread) {
  NEEDS_DISPLAY();
  void* a = nullptr;
  void* b = nullptr;
  std::thread t1([&] { a = create_window(); });
  std::thread t2([&] { b = create_window(); });
  t1.join();
  t2.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(create_window(), a);
  EXPECT_EQ(threads_named("window"), 1);
  EXPECT_EQ(window_generation(), 1u);
  EXPECT_FALSE(window_minimized());
}

TEST(Window, FullScreenKeysSwitchToTheDisplayBoundsAndBack) {
  NEEDS_DISPLAY();
  void* w = create_window();
  ASSERT_NE(w, nullptr);
  SDL_Rect bounds;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0) << SDL_GetError();
  const auto screen = std::make_pair(unsigned(bounds.w), unsigned(bounds.h));
  const auto windowed = size_now();
  ASSERT_NE(windowed, screen);
  // The stored size took the window's own once it existed.
  EXPECT_EQ(g_pc_settings.get().width, int(windowed.first));
  EXPECT_EQ(g_pc_settings.get().height, int(windowed.second));

  struct Step {
    SDL_Scancode key;
    bool repeat;
    Uint16 mod;
    bool full;
  };
  // F11 toggles on every auto-repeat too; Alt+Enter toggles as well.
  const Step steps[] = {{SDL_SCANCODE_F11, false, KMOD_NONE, true},
                        {SDL_SCANCODE_F11, true, KMOD_NONE, false},
                        {SDL_SCANCODE_RETURN, false, KMOD_LALT, true},
                        {SDL_SCANCODE_RETURN, false, KMOD_LALT, false}};
  for (const Step& s : steps) {
    push_key(s.key, s.repeat, s.mod);
    EXPECT_TRUE(nx::test::wait_until([&] { return window_fullscreen() == s.full; })) << s.key << " repeat " << s.repeat;
    EXPECT_TRUE(nx::test::wait_until([&] { return size_now() == (s.full ? screen : windowed); }))
        << size_now().first << "x" << size_now().second;
    EXPECT_EQ(g_pc_settings.get().fullscreen, s.full);
  }
  // A plain Enter is no full-screen key.
  push_key(SDL_SCANCODE_RETURN, false);
  push_key(SDL_SCANCODE_F11, false);
  EXPECT_TRUE(nx::test::wait_until([] { return window_fullscreen(); }));
}

TEST(Window, SettingsMessageIsAppliedOnTheWindowThread) {
  NEEDS_DISPLAY();
  PcMenuState s = g_pc_settings.get();
  s.volume = 33;
  ASSERT_NE(create_window(), nullptr);
  ASSERT_TRUE(post_settings(s, false));
  EXPECT_TRUE(nx::test::wait_until([] { return g_pc_settings.get().volume == 33; }));
}

TEST(Window, SettingsResizeTheClientAreaOnlyWhenWindowed) {
  NEEDS_DISPLAY();
  ASSERT_NE(create_window(), nullptr);
  PcMenuState s = g_pc_settings.get();
  s.width = 800;
  s.height = 450;
  ASSERT_TRUE(post_settings(s, false));
  EXPECT_TRUE(nx::test::wait_until([] { return size_now() == std::make_pair(800u, 450u); }))
      << size_now().first << "x" << size_now().second;
  s.fullscreen = true;
  ASSERT_TRUE(post_settings(s, false));
  // The flag turns on before the resize reaches the window: wait for both.
  EXPECT_TRUE(nx::test::wait_until(
      [] { return window_fullscreen() && size_now() != std::make_pair(800u, 450u); }));
  const auto full = size_now();
  s.width = 1024;
  s.height = 576;
  ASSERT_TRUE(post_settings(s, false));
  EXPECT_TRUE(nx::test::wait_until([] { return g_pc_settings.get().width == 1024; }));
  EXPECT_EQ(size_now(), full) << "full screen keeps the display's size";
  s.fullscreen = false;
  ASSERT_TRUE(post_settings(s, false));
  EXPECT_TRUE(nx::test::wait_until([] { return size_now() == std::make_pair(1024u, 576u); }))
      << "leaving full screen takes the stored size: " << size_now().first << "x" << size_now().second;
}

// The Quick Settings' aspect row resizes the window about its centre; a wide shape that
// does not fit is pushed right to the screen's left edge, and the way back must not keep
// that push: the window returns where it was.
TEST(Window, AspectChangeAndBackReturnsTheWindowWhereItWas) {
  NEEDS_DISPLAY();
  ASSERT_NE(create_window(), nullptr);
  SDL_Rect bounds;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0) << SDL_GetError();
  // Two thirds of the screen wide: twice as wide does not fit.
  PcMenuState s = g_pc_settings.get();
  s.width = bounds.w * 2 / 3 & ~1;
  s.height = s.width * 9 / 16;
  const auto narrow = std::make_pair(unsigned(s.width), unsigned(s.height));
  auto settled = [](std::pair<unsigned, unsigned> size, std::pair<int, int>& at) {
    return nx::test::wait_until([&] {
      if (size_now() != size) return false;
      auto before = screen_position();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      at = screen_position();
      return at == before;
    });
  };
  ASSERT_TRUE(post_settings(s, false));
  std::pair<int, int> start;
  ASSERT_TRUE(settled(narrow, start)) << size_now().first << "x" << size_now().second;
  for (int aspect : {2, 1}) {
    PcMenuState wide = s;
    overlay::adjust_window_size_for_aspect(aspect, wide.width, wide.height);
    ASSERT_TRUE(post_settings(wide, false));
    std::pair<int, int> at;
    ASSERT_TRUE(settled({unsigned(wide.width), unsigned(wide.height)}, at)) << "aspect " << aspect;
    EXPECT_EQ(at.first, std::max(start.first - (wide.width - s.width) / 2, 0)) << "aspect " << aspect;
    EXPECT_EQ(at.second, start.second);
    ASSERT_TRUE(post_settings(s, false));
    ASSERT_TRUE(settled(narrow, at));
    EXPECT_NEAR(at.first, start.first, 1) << "aspect " << aspect << ": the window did not come back";
    EXPECT_EQ(at.second, start.second);
  }
}

TEST(WindowPlace, ResizeKeepsTheCentreTheWindowWasMeantToHave) {
  // A 1280 x 720 window centred at 320, 180 on a 1920 x 1080 screen.
  const Placement centred{320, 180, 320, 180, true};
  // Doubled in width it would start at -320: clamped to 0, remembered as -320.
  const Placement wide = resized_placement(centred, 320, 180, 1280, 720, 2560, 720);
  EXPECT_EQ(wide.x, 0);
  EXPECT_EQ(wide.wanted_x, -320);
  EXPECT_EQ(wide.y, 180);
  struct Case {
    const char* what;
    Placement last;
    int x, y;  // where the window is now
    int want_x, want_y;
  } cases[] = {
      {"back from the wide shape", wide, 0, 180, 320, 180},
      {"moved while wide: from where it is", wide, 100, 50, 740, 50},
      {"no placement yet", Placement{}, 0, 180, 640, 180},
  };
  for (const Case& c : cases) {
    const Placement p = resized_placement(c.last, c.x, c.y, 2560, 720, 1280, 720);
    EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(c.want_x, c.want_y)) << c.what;
    EXPECT_TRUE(p.made);
  }
  // Taller than the screen: the top is clamped the same way and comes back.
  const Placement tall = resized_placement(centred, 320, 180, 1280, 720, 1280, 1440);
  EXPECT_EQ(std::make_pair(tall.x, tall.y), std::make_pair(320, 0));
  const Placement back = resized_placement(tall, 320, 0, 1280, 1440, 1280, 720);
  EXPECT_EQ(std::make_pair(back.x, back.y), std::make_pair(320, 180));
}

// Only in a process of its own: the window, once made, lives until the process ends.
TEST(Window, SizeBeforeTheWindowExists) {
  PcMenuState s;
  EXPECT_FALSE(post_settings(s, false)) << "no window yet: nothing takes the message";
  s.width = 1600;
  s.height = 900;
  g_pc_settings.set(s);
  unsigned w = 0, h = 0;
  window_size(w, h);
  EXPECT_EQ(w, 1600u);
  EXPECT_EQ(h, 900u);
  s.fullscreen = true;
  g_pc_settings.set(s);
  unsigned sw = 0, sh = 0;
  screen_size(sw, sh);
  window_size(w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(sw, sh));
  EXPECT_GT(sw, 0u);
  s = PcMenuState{};
  g_pc_settings.set(s);
  window_size(w, h);
  EXPECT_GE(h, 540u);
  EXPECT_NEAR(double(w) / h, 16.0 / 9.0, 0.01);
}

// The entries with NX_HEADLESS, NX_FULLSCREEN and an unreachable display.
TEST(WindowSwitch, HeadlessKeepsTheWindowHidden) {
  if (!headless()) GTEST_SKIP() << "runs in the entry with NX_HEADLESS set";
  NEEDS_DISPLAY();
  auto* w = static_cast<SDL_Window*>(create_window());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_HIDDEN);
  EXPECT_FALSE(window_fullscreen()) << "never full screen headless, whatever NX_FULLSCREEN says";
}

TEST(WindowSwitch, FullscreenSwitchStartsFullScreen) {
  const char* f = std::getenv("NX_FULLSCREEN");
  const char* mode = std::getenv("VEDUZOZIDEZEVI_MODE");
  if ((!f && !mode) || headless()) GTEST_SKIP() << "runs in the entries with NX_FULLSCREEN or the big-picture mode";
  NEEDS_DISPLAY();
  ASSERT_NE(create_window(), nullptr);
  EXPECT_EQ(window_fullscreen(), (f && f[0] == '1') || (mode && std::string(mode) == "bigpicture"));
}

TEST(WindowSwitch, NoDisplayReportsReadyWithNone) {
  const char* d = std::getenv("DISPLAY");
  if (!d || std::string(d) != ":1999") GTEST_SKIP() << "runs in the entry with an unreachable display";
  testing::internal::CaptureStderr();
  void* first = create_window();
  void* second = create_window();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(log.find("window: cannot make the game window: "), std::string::npos) << log;
  EXPECT_FALSE(window_minimized());
}

}  // namespace
}  // namespace nx::plat
