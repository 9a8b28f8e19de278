// The game window: one window on a thread of its own, and what other subsystems ask of it.
#pragma once
#include <atomic>
#include <cstdint>

namespace nx {
// The game window's handle; null until the window thread has made it.
extern std::atomic<void*> g_window;
}  // namespace nx

namespace nx::plat {

struct PcMenuState;

// Starts the window thread on the first call and waits until it is ready; returns
// the game window, or null when no window could be made (the reason is logged).
void* create_window();

// The game window exists and is minimised.
bool window_minimized();
// NX_HEADLESS is set: the window stays hidden, never full screen, never in front.
bool headless();
// The window is never recreated, so surfaces made on it stay valid.
std::uint64_t window_generation();
void release_window(void* window);

// Stores the shader-preparation progress; the window repaints its splash from it.
void shader_compile_progress(std::uint64_t done, std::uint64_t total, bool visible);
// One presented frame at `now_ns`, for the metrics window's interval ring.
void overlay_presented(std::uint64_t now_ns);

// Borderless over the display's bounds, and back to the saved placement.
void toggle_fullscreen(void* window);
// The window is full screen now.
bool window_fullscreen();
// Resizes the client area to w x h around the window's centre; nothing when full screen.
void resize_window_client(void* window, int w, int h);
// Keeps the window above others or not.
void set_window_top_most(void* window, bool top_most);

// Virtual key -> overlay key code (0 for keys the overlay does not know).
int overlay_key(std::uint64_t virtual_key);
// The key's name as the keyboard layout shows it; valid until this thread asks again.
const char* overlay_key_name(int virtual_key);

// Hands a settings record to the window thread, which applies it (and saves it when
// `save`). False when there is no window or the message could not be queued.
bool post_settings(const PcMenuState& state, bool save);

}  // namespace nx::plat
