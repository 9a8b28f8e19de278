// The Quick Settings window: the native settings panel opened with F1 when the overlay is off.
#pragma once
#include <SDL2/SDL.h>

namespace nx::plat {

struct PcMenuState;

// Made hidden by the window thread; `apply` takes every change the panel makes.
void pc_menu_init(void* owner, const PcMenuState& state, void (*apply)(const PcMenuState&, bool save));
void pc_menu_toggle();
bool pc_menu_open();
// Shows the live settings after they changed elsewhere.
void pc_menu_sync(const PcMenuState& state);
void pc_menu_capture_controller_button(int physical);
// The window's own events and the controller-capture message (window thread); false
// for everything else.
bool pc_menu_event(const SDL_Event& e);

}  // namespace nx::plat
