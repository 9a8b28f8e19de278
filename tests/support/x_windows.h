// Windows on the display (DISPLAY) found by their title, whatever the locale that wrote
// it. `xdotool search --name` converts WM_NAME through Xlib and misses a title written
// there in the locale's own encoding (typed "UTF-8", as SDL's message box wrote it under
// a UTF-8 locale) or only in _NET_WM_NAME; this reads _NET_WM_NAME, always UTF-8, and
// WM_NAME's bytes as they are.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace nx::test {

struct WindowQuery {
  std::string title;      // a part of the title, matched as it is
  pid_t pid = 0;          // when set, only windows whose _NET_WM_PID is this process
  bool viewable = false;  // only windows mapped and viewable
  bool whole = false;     // the whole title, not a part of it
};

// The matching windows' ids in decimal, as xdotool takes them, in the window tree's
// order; none when the display does not answer.
std::vector<std::string> find_windows(const WindowQuery& query);
// The first of them, or "".
std::string find_window(const WindowQuery& query);
// The first of them once one exists (as `xdotool search --sync`); "" when none came
// within the wait limit of tests/support/wait.h.
std::string wait_for_window(const WindowQuery& query);
// The window's title (_NET_WM_NAME, else WM_NAME), "" when it has none or is gone.
std::string window_title(const std::string& id);

}  // namespace nx::test
