// The overlay's entry points until it draws: it is switched on or off by its switch,
// takes nothing and never captures input.
#include "overlay/overlay.h"

#include <string>

#include "platform/os/plat.h"

namespace nx::overlay {

bool enabled() {
  static const bool on = plat::setting("imgui_menu").substr(0, 1) != "0";
  return on;
}

void filter_pad(nx::plat::PadState&) {}
void init(const Host&, const Settings&) {}
void sync(const Settings&) {}
void toggle() {}
bool wants_mouse() { return false; }
bool wants_keyboard() { return false; }
void mouse_move(float, float) {}
void mouse_button(int, bool) {}
void mouse_wheel(float) {}
void text_input(unsigned) {}
void key_event(int, Key, bool) {}
void presented(std::uint64_t) {}
void game_interval(int) {}
void game_speed(double) {}

}  // namespace nx::overlay
