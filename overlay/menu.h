// The Quick Settings menu as the overlay frame calls it.
#pragma once
#include "overlay/overlay.h"

namespace nx::overlay {

// Handed to the menu each frame.
struct MenuContext {
  Settings* settings = nullptr;
  const Host* host = nullptr;
  int* capture = nullptr;
  int tab = -1;  // in: the tab asked for by the controller, or -1; out: the tab shown
  bool* keep_open = nullptr;
  float scale = 1;
  bool just_opened = false;
  float height = 0;
  float reveal = 0;
};

// Draws the menu for one frame.
void draw_menu(MenuContext& context);

// Gives `player` the device `value` (0 Automatic, 1 None, 2 Keyboard, 3.. a pad slot);
// another player who had that keyboard or pad takes this player's previous device, or
// None when that was Automatic or None.
void assign_device(Settings& settings, int player, int value);
// Binds `action` of controller slot 0..3 to a physical input; the layout's default
// clears the slot's custom bit so a later layout change moves the binding along.
void set_binding(Settings& settings, int slot, int action, int value);
// Ends the process as closing the window does: a guest file write in progress gets up
// to 2 s to finish.
[[noreturn]] void quit_game();

}  // namespace nx::overlay
