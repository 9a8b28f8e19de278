// The overlay's shared state as the frame and the menu reach it (the presenting
// thread); everyone else goes through overlay.h.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "overlay/overlay.h"

namespace nx::overlay {

// The live settings: touched only on the presenting thread.
Settings& live_settings();
// The host given to init (a copy taken under the lock).
Host host_copy();
// Takes the queued events (leaving the queue empty) and the pending settings copy.
void take_frame_inputs(std::vector<Event>& events);

// Closes the menu when it is open, logging the cause.
void close_menu(const char* cause);
// The launcher's screen hook, null when none.
using Screen = void (*)(float width, float height);
Screen screen_hook();
// Decrements the frames still to draw after a change; true while any were left.
void count_input_frame();
void set_fading(bool fading);

// The keyboard action waiting for a key press, -1 none.
int& capture_slot();
// How often the menu has closed, by any cause (its keys, the pad's chord, the host).
std::uint64_t close_count();
int shown_tab();
void set_shown_tab(int tab);
// The tab asked for by the controller, -1 none (taken).
int take_tab_request();

struct PadSample {
  std::uint64_t buttons = 0;
  std::int32_t lx = 0, ly = 0;
};
PadSample pad_sample();

// The interval ring, oldest first, in milliseconds (at most 300).
int copy_intervals(float* out);
int game_interval_now();
double game_speed_now();

// The shader-preparation screen.
bool progress_wanted();
void draw_progress(float height);
// The status line under the bar (done, total, percent and an estimate when it is known).
void progress_status(char* out, std::size_t size, std::uint64_t done, std::uint64_t total, int percent, bool visible,
                     double elapsed_seconds);

}  // namespace nx::overlay
