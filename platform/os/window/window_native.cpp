// The X11 display and window behind an SDL window.
#include "platform/os/window/window_native.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace nx::plat {

bool native_window(void* window, NativeWindow& out) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(window), &info) || info.subsystem != SDL_SYSWM_X11)
    return false;
  out.display = info.info.x11.display;
  out.window = info.info.x11.window;
  return true;
}

}  // namespace nx::plat
