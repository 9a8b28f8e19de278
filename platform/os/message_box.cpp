// Message boxes without an owner window: SDL's simple box when a display exists, and
// always a log line, so a run without a screen still says what stopped it.
#include <SDL2/SDL.h>

#include "platform/os/message_box.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::plat {

void message_box(const std::string& title, const std::string& text, bool information) {
  nx::log("message box: %s: %s", title.c_str(), text.c_str());
  const bool display = !env("DISPLAY").value_or("").empty() || !env("WAYLAND_DISPLAY").value_or("").empty();
  if (!display) return;
  if (SDL_ShowSimpleMessageBox(information ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) != 0)
    nx::log("message box: not shown: %s", SDL_GetError());
}

}  // namespace nx::plat
