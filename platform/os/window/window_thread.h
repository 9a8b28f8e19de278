// Pieces of the window thread shared by its files (platform-internal).
#pragma once
#include <SDL2/SDL.h>

namespace nx::plat {

// Registers the window's own SDL event types; before the window thread reports ready.
void register_window_events();
// The game window's event routing; window thread only.
void handle_window_event(const SDL_Event& e);
// Applies and frees a settings message; window thread only.
void take_settings_message(const SDL_Event& e);
// The event type of the settings message (0 before registration).
Uint32 settings_event_type();
void note_minimized(bool minimized);
// Paints the shader-preparation splash when it is visible and the overlay is off.
void paint_splash();
// Logs "window closed", lets a running guest file write finish and ends the process with 0.
[[noreturn]] void close_game_window();

}  // namespace nx::plat
