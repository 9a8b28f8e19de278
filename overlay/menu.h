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

}  // namespace nx::overlay
