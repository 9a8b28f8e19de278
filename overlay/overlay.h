// The in-game overlay as the platform layer sees it: set-up from the window thread,
// settings copies, queued input, and whether it captures input.
#pragma once
#include <cstdint>

#include "overlay/settings.h"

namespace nx::plat {
struct PadState;
}

namespace nx::overlay {

// What the platform hands to init.
struct Host {
  void (*settings_changed)(const Settings&, bool save) = nullptr;
  const char* (*key_name)(int virtual_key) = nullptr;
  bool always_on_top_available = false;
  bool window_size_selectable = false;
};

enum Key : int {
  kKeyNone = 0,
  kKeyTab = 1,
  kKeyLeft = 2,
  kKeyRight = 3,
  kKeyUp = 4,
  kKeyDown = 5,
  kKeyPageUp = 6,
  kKeyPageDown = 7,
  kKeyHome = 8,
  kKeyEnd = 9,
  kKeyEnter = 10,
  kKeyEscape = 11,
  kKeyBackspace = 12,
  kKeyDelete = 13,
  kKeySpace = 14,
  kKeyShift = 15,
  kKeyCtrl = 16,
};

// True unless NX_IMGUI_MENU begins with "0" (read once).
bool enabled();

void filter_pad(nx::plat::PadState& pad);
void init(const Host& host, const Settings& settings);
void sync(const Settings& settings);
void toggle();
bool wants_mouse();
bool wants_keyboard();

// Input events, queued for the overlay's next frame.
void mouse_move(float x, float y);
void mouse_button(int button, bool down);  // 0 left, 1 right
void mouse_wheel(float notches);
void text_input(unsigned code_point);
void key_event(int virtual_key, Key key, bool down);

// The overlay's own metrics panel.
void presented(std::uint64_t now_ns);
void game_interval(int interval);
void game_speed(double percent);

}  // namespace nx::overlay
