// The Quick Settings window's state and what clicks, keys and controller presses do to
// it, apart from the window itself.
#pragma once
#include <SDL2/SDL.h>

#include <string>

#include "platform/os/settings/pc_settings.h"

namespace nx::plat::qs {

struct Menu {
  PcMenuState state;
  int section = 0;          // 0 Video, 1 Audio, 2 Controls, 3 Overlay, 4 System
  int capture_device = 0;   // 0 none, 1 keyboard key, 2 controller button
  int capture_action = -1;  // the action being bound
  bool dragging_volume = false;
  bool language_dropdown = false, game_language_dropdown = false, overlay_position_dropdown = false;
};

// What the window does after an input.
struct Action {
  bool notify = false;  // hand the state to the settings code
  bool save = true;     // ... and save it
  bool repaint = false;
  bool close = false;
  bool capture_mouse = false;
  bool release_mouse = false;
};

constexpr int kVkEscape = 27;
constexpr int kVkF1 = 112;

// The language index of the state, clamped to 0..12.
int language(const Menu& m);
// The clamps of opening: language, game language, controller preset, overlay corner.
void clamp_on_open(PcMenuState& s);

Action click(Menu& m, int x, int y);
Action mouse_move(Menu& m, int x);
Action mouse_up(Menu& m, bool capture_lost);
// `system`: a key with Alt held, or F10.
Action key_down(Menu& m, int virtual_key, bool repeat, bool system);
Action controller_button(Menu& m, int physical);
// Closing: lists shut, any capture cancelled.
void reset_on_close(Menu& m);

// The physical input shown for action j of slot 0: the custom one, else the preset's.
int physical_for(const PcMenuState& s, int action);
// The bindings table's texts.
std::string keyboard_text(const Menu& m, int action);
std::string controller_text(const Menu& m, int action);

// Paints the whole window (560 x 620) into a 32-bit surface; `ram_gb` 0 = unknown.
void paint(SDL_Surface* s, const Menu& m, int ram_gb);
// The installed memory in GB, rounded up; 0 when it cannot be read.
int installed_ram_gb();

}  // namespace nx::plat::qs
