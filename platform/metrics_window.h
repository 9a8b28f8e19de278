// The metrics window: a click-through panel over a corner of the game window.
#pragma once

namespace nx::plat {

// Made by the window thread, owned by the game window.
void metrics_create(void* owner);
// What it shows: shown = metrics enabled and the overlay not active; corner 0..3.
void metrics_configure(bool shown, bool fps, bool one_percent_low, bool game_speed, bool frametime_graph,
                       int corner);
// Places it over its corner of the game window, or hides it.
void metrics_reposition();

}  // namespace nx::plat
