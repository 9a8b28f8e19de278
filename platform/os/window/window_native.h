// The X11 pieces behind a game window handle (platform-internal).
#pragma once
#include <cstdint>

namespace nx::plat {

struct NativeWindow {
  void* display;         // the X display connection
  unsigned long window;  // the X window id
};

// False when `window` is no X11 window.
bool native_window(void* window, NativeWindow& out);

}  // namespace nx::plat
