// The metrics window: a click-through panel over a corner of the game window.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>
#include <vector>

namespace nx::plat {

// Made by the window thread, owned by the game window.
void metrics_create(void* owner);
// What it shows: shown = metrics enabled and the overlay not active; corner 0..3.
void metrics_configure(bool shown, bool fps, bool one_percent_low, bool game_speed, bool frametime_graph,
                       int corner);
// Places it over its corner of the game window, or hides it.
void metrics_reposition();
// The metrics window's own events (window thread); false for events of other windows.
bool metrics_event(const SDL_Event& e);

// ---- the pieces, for tests and benchmarks ----
struct MetricFlags {
  bool fps, one_percent_low, game_speed, frametime_graph;
};
struct MetricValues {
  double fps, one_percent_low;
};
// Panel height for the set flags.
int metrics_panel_height(const MetricFlags& f);
// The panel's top-left corner in screen coordinates over a client area at (x, y), w x h.
void metrics_panel_origin(int corner, int x, int y, int w, int h, int panel_height, int& out_x, int& out_y);
// FPS and 1 % low of intervals in milliseconds, oldest first.
MetricValues metrics_values(const std::vector<double>& intervals_ms);
// Paints the panel into a 32-bit surface of the panel's size.
void paint_metrics_panel(SDL_Surface* s, const MetricFlags& f, const std::vector<double>& intervals_ms,
                         double game_speed);
// The intervals in the ring, oldest first.
std::vector<double> metrics_intervals();

}  // namespace nx::plat
