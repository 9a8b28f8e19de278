// The game window. Until the window thread exists no window is made.
#include "platform/game_window.h"

namespace nx {
std::atomic<void*> g_window{nullptr};
}

namespace nx::plat {

void* create_window() { return nullptr; }
bool window_minimized() { return false; }
bool headless() { return false; }
std::uint64_t window_generation() { return 1; }
void release_window(void*) {}
void shader_compile_progress(std::uint64_t, std::uint64_t, bool) {}
void toggle_fullscreen(void*) {}
bool window_fullscreen() { return false; }
void resize_window_client(void*, int, int) {}
void set_window_top_most(void*, bool) {}
int overlay_key(std::uint64_t) { return 0; }
const char* overlay_key_name(int) { return ""; }
bool post_settings(const PcMenuState&, bool) { return false; }

}  // namespace nx::plat
