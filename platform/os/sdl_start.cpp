// SDL's subsystems start here, one caller at a time.
#include "platform/os/sdl_start.h"

#include <SDL2/SDL.h>

#include <mutex>

#include "runtime/log.h"

namespace nx::plat {

bool sdl_start(std::uint32_t subsystems) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  // SDL would otherwise take SIGINT and SIGTERM for its own quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The window's Vulkan surface is an Xlib one: X11 (or XWayland) it is.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if ((SDL_WasInit(subsystems) & subsystems) == subsystems) return true;
  if (SDL_InitSubSystem(subsystems) != 0) {
    nx::log("sdl: cannot start subsystems %x: %s", subsystems, SDL_GetError());
    return false;
  }
  return true;
}

}  // namespace nx::plat
