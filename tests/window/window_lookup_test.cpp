// The tests' window lookup by title on the display the tests run under, with titles
// written the ways toolkits write them: WM_NAME in the locale's own encoding ("UTF-8",
// as SDL's message box wrote it under a UTF-8 locale, which `xdotool search --name`
// misses), as UTF8_STRING, STRING or COMPOUND_TEXT, and only _NET_WM_NAME.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/x_windows.h"

namespace nx::test {
namespace {

struct Made {
  const char* wm_name_type;  // WM_NAME's type, or null for none
  std::string wm_name, net_wm_name;
  bool ours, map;
};

TEST(WindowLookup, FindsTitlesInEveryEncodingByPartWholePidAndViewable) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  // Titles of this process alone: other tests' windows may share the display.
  const std::string tag = "lookup " + std::to_string(getpid()) + " ";
  const Made made[] = {
      {"UTF-8", tag + "Tessarine - Game setup required", "", false, false},
      {"STRING", tag + "Tarrowfell Orbel (PC recomp)", tag + "Tarrowfell Orbel (PC recomp)", true, true},
      {nullptr, "", tag + "Quick Settings", false, false},
      {"COMPOUND_TEXT", tag + "Quick Settings \x1b-A\xe9", tag + "Quick Settings \xc3\xa9", false, true},
      {"UTF8_STRING", tag + "Orbel Metrics", "", false, true},
  };
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  std::vector<std::string> ids;
  for (const Made& m : made) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, 0, 0);
    auto text = [&](Atom property, Atom type, const std::string& s) {
      XChangeProperty(d, w, property, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(s.data()),
                      int(s.size()));
    };
    if (m.wm_name_type) text(XA_WM_NAME, XInternAtom(d, m.wm_name_type, False), m.wm_name);
    if (!m.net_wm_name.empty()) text(net_wm_name, utf8, m.net_wm_name);
    const long pid = m.ours ? long(getpid()) : long(getpid()) + 1;
    XChangeProperty(d, w, net_wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    if (m.map) XMapWindow(d, w);
    ids.push_back(std::to_string(w));
  }
  XSync(d, False);

  struct Case {
    WindowQuery query;
    std::vector<int> want;  // indexes into `made`, in the order they were made
  } cases[] = {
      {{.title = "Game setup required"}, {0}},
      {{.title = tag + "Tessarine - Game setup required", .whole = true}, {0}},
      {{.title = "Tarrowfell Orbel", .pid = getpid()}, {1}},
      {{.title = "Game setup required", .pid = getpid()}, {}},
      {{.title = tag + "Quick Settings"}, {2, 3}},
      {{.title = tag + "Quick Settings", .whole = true}, {2}},
      {{.title = tag + "Quick Settings", .viewable = true}, {3}},
      {{.title = tag + "Quick Settings \xc3\xa9", .whole = true}, {3}},
      {{.title = tag + "Orbel Metrics", .viewable = true, .whole = true}, {4}},
      {{.title = tag + "nothing"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const std::string& id : find_windows(c.query))
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) got.push_back(id);
    std::vector<std::string> want;
    for (int i : c.want) want.push_back(ids[size_t(i)]);
    EXPECT_EQ(got, want) << "\"" << c.query.title << "\" pid " << c.query.pid << (c.query.whole ? " whole" : "")
                         << (c.query.viewable ? " viewable" : "");
  }
  EXPECT_EQ(wait_for_window({.title = tag + "Tarrowfell", .pid = getpid()}), ids[1]);
  EXPECT_EQ(window_title(ids[0]), made[0].wm_name);
  EXPECT_EQ(window_title(ids[3]), made[3].net_wm_name);

  for (const std::string& id : ids) XDestroyWindow(d, Window(std::stoul(id)));
  XSync(d, False);
  EXPECT_EQ(window_title(ids[1]), "") << "a window that is gone";
  EXPECT_TRUE(find_windows({.title = tag}).empty());
  XCloseDisplay(d);
}

}  // namespace
}  // namespace nx::test
