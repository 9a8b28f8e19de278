// The game window: an SDL window on a thread of its own that owns it and pumps SDL's
// one event queue.
#include "platform/os/window/game_window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#include "game/game_info.h"
#include "nvn/device/nvn_vk.h"
#include "overlay/overlay.h"
#include "platform/os/file_stream.h"
#include "platform/os/panels/metrics_window.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "platform/os/panels/quick_settings.h"
#include "platform/os/sdl_start.h"
#include "platform/os/input/virtual_keys.h"
#include "platform/os/window/window_layout.h"
#include "platform/os/window/window_size.h"
#include "platform/os/window/window_thread.h"
#include "runtime/log.h"

namespace nx {
// make_window stores it with release once SDL_CreateWindow succeeds. Readers load it with acquire,
// so they see the finished window object.
std::atomic<void*> g_window{nullptr};
}

namespace nx::plat {

namespace {

// Start handshake: g_started makes only the first create_window call start the thread. g_ready is
// set once, by the window thread whether setup succeeded or failed, or by create_window when the
// thread could not start.
std::mutex g_start_mutex;
std::condition_variable g_start_cv;
bool g_started = false;  // under g_start_mutex
bool g_ready = false;    // under g_start_mutex
std::atomic<bool> g_ready_seen{false};  // the same, for callers after the first

std::atomic<bool> g_fullscreen{false};
std::atomic<bool> g_minimized{false};
// The position and size from before entering full screen, restored when leaving it.
SDL_Rect g_saved_placement{};  // window thread only
// wanted_x and wanted_y keep the centred position before it is clamped, and resized_placement
// works from this record on each resize.
Placement g_placement;         // the last one made; window thread only

SDL_Window* window() { return static_cast<SDL_Window*>(g_window.load(std::memory_order_acquire)); }

// Sets g_ready_seen under the same lock as g_ready, so a later fast-path caller never sees ready
// before the waiters do.
void report_ready() {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  g_ready = true;
  g_ready_seen.store(true, std::memory_order_release);
  g_start_cv.notify_all();
}

void report_size(SDL_Window* w) {
  int cw = 0, ch = 0;
  SDL_GetWindowSize(w, &cw, &ch);
  // Negative sizes become 0 before the conversion to unsigned.
  set_window_size(unsigned(std::max(cw, 0)), unsigned(std::max(ch, 0)));
}

bool start_full_screen() {
  // Evaluated once, on the first call. Either the environment mode or a "fullscreen" setting that
  // begins with '1' turns it on.
  static const bool on = [] {
    return env("VEDUZOZIDEZEVI_MODE").value_or("") == "bigpicture" || setting("fullscreen").substr(0, 1) == "1";
  }();
  return on;
}

bool make_window() {
  if (!sdl_start(SDL_INIT_VIDEO)) {
    log("window: cannot make the game window: no video (%s)", SDL_GetError());
    return false;
  }
  register_window_events();
  ClientSize size = planned_client_size();
  ClientSize screen = primary_screen_size();
  SDL_Rect bounds{0, 0, screen.w, screen.h};
  SDL_GetDisplayBounds(0, &bounds);
  // Centres the window on display 0. For example, a 1920x1080 display and a 2560x720 window give
  // wanted_x = (1920 - 2560) / 2 = -320, so x below is clamped to 0, while wanted_x stays -320.
  g_placement.wanted_x = bounds.x + (bounds.w - size.w) / 2;
  g_placement.wanted_y = bounds.y + (bounds.h - size.h) / 2;
  int x = std::max(g_placement.wanted_x, bounds.x);
  int y = std::max(g_placement.wanted_y, bounds.y);
  std::string title = std::string(game::kInfo.title) + " (PC recomp)  -  F11: fullscreen";
  Uint32 flags = SDL_WINDOW_RESIZABLE | (headless() ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
  SDL_Window* w = SDL_CreateWindow(title.c_str(), x, y, size.w, size.h, flags);
  if (!w) {
    log("window: cannot make the game window: %s", SDL_GetError());
    return false;
  }
  // Reads where the window really landed, since the window manager may place it elsewhere than x,
  // y.
  SDL_GetWindowPosition(w, &g_placement.x, &g_placement.y);
  g_placement.made = true;
  g_window.store(w, std::memory_order_release);
  return true;
}

void window_thread(void*) {
  set_thread_name("window");
  if (!make_window()) {
    // Reporting ready even on failure lets create_window return null instead of waiting forever.
    report_ready();
    return;
  }
  SDL_Window* w = window();
  PcMenuState s = g_pc_settings.get();
  if (!headless() && (start_full_screen() || s.fullscreen)) toggle_fullscreen(w);
  report_size(w);
  int cw = 0, ch = 0;
  SDL_GetWindowSize(w, &cw, &ch);
  // A width or height of 0 in the settings means unset, so it is filled with the real client size.
  // s then takes the live record with both filled in.
  g_pc_settings.update([&](PcMenuState& live) {
    if (live.width == 0) live.width = cw;
    if (live.height == 0) live.height = ch;
    s = live;
  });
  if (s.always_on_top) set_window_top_most(w, true);
  pc_menu_init(w, s, apply_pc_menu);
  if (overlay::enabled()) {
    overlay::Host host;
    host.changed = overlay_apply;
    host.key_name = overlay_key_name;
    host.on_top_available = true;
    host.window_size_available = true;
    overlay::init(host, to_overlay_settings(s));
  }
  metrics_create(w);
  // The metrics window shows only when the overlay is off. The position is clamped to 0..3, so a
  // stored 7 becomes 3.
  metrics_configure(s.metrics_enabled && !overlay::enabled(), s.metric_fps, s.metric_one_percent_low,
                    s.metric_game_speed, s.metric_frametime_graph, std::clamp(s.overlay_position, 0, 3));
  metrics_reposition();
  if (!headless()) SDL_RaiseWindow(w);
  // Sends what the set-up queued: a hidden window is otherwise unknown to the display
  // until the first event arrives.
  SDL_PumpEvents();
  // Ready is reported only after all setup, so callers of create_window get a window that is
  // already configured.
  report_ready();
  SDL_Event e;
  while (SDL_WaitEvent(&e)) handle_window_event(e);
  log("window: event loop ended: %s", SDL_GetError());
}

}  // namespace

void* create_window() {
  // The window is handed out only once the thread has finished setting it up.
  if (g_ready_seen.load(std::memory_order_acquire)) return g_window.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> lock(g_start_mutex);
  if (!g_started) {
    g_started = true;
    ThreadHandle t = start_thread(window_thread, nullptr, 0);
    if (!t) {
      log("window: cannot start the window thread");
      // There is no thread to report ready, so the flag is set here and waiters return a null
      // window.
      g_ready = true;
    } else {
      close_thread(t);
    }
  }
  // The predicate guards against spurious wakeups and against a report that came before this wait
  // began.
  g_start_cv.wait(lock, [] { return g_ready; });
  return g_window.load(std::memory_order_acquire);
}

bool window_minimized() { return window() && g_minimized.load(std::memory_order_relaxed); }

void note_minimized(bool minimized) { g_minimized.store(minimized, std::memory_order_relaxed); }

bool headless() {
  static const bool on = env("NX_HEADLESS").has_value();
  return on;
}

// Always 1, since this window is never recreated.
std::uint64_t window_generation() { return 1; }

void release_window(void*) {}

bool window_fullscreen() { return g_fullscreen.load(std::memory_order_relaxed); }

void toggle_fullscreen(void* handle) {
  SDL_Window* w = static_cast<SDL_Window*>(handle);
  if (!w) return;
  bool entering = !g_fullscreen.load(std::memory_order_relaxed);
  if (entering) {
    SDL_GetWindowPosition(w, &g_saved_placement.x, &g_saved_placement.y);
    SDL_GetWindowSize(w, &g_saved_placement.w, &g_saved_placement.h);
    int display = SDL_GetWindowDisplayIndex(w);
    SDL_Rect bounds;
    // A display index of -1 falls back to display 0. If the bounds still cannot be read, the
    // primary screen's size is used, placed at 0,0.
    if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0) {
      ClientSize screen = primary_screen_size();
      bounds = {0, 0, screen.w, screen.h};
    }
    SDL_SetWindowBordered(w, SDL_FALSE);
    SDL_SetWindowResizable(w, SDL_FALSE);
    SDL_SetWindowPosition(w, bounds.x, bounds.y);
    SDL_SetWindowSize(w, bounds.w, bounds.h);
  } else {
    SDL_SetWindowBordered(w, SDL_TRUE);
    SDL_SetWindowResizable(w, SDL_TRUE);
    // Size is restored before position, so the position is applied to the restored frame.
    SDL_SetWindowSize(w, g_saved_placement.w, g_saved_placement.h);
    SDL_SetWindowPosition(w, g_saved_placement.x, g_saved_placement.y);
  }
  // This must be stored before resize_window_client below, which does nothing while full screen is
  // recorded.
  g_fullscreen.store(entering, std::memory_order_relaxed);
  PcMenuState s;
  g_pc_settings.update([&](PcMenuState& live) {
    live.fullscreen = entering;
    s = live;
  });
  set_window_top_most(w, s.always_on_top);
  if (!entering) resize_window_client(w, s.width, s.height);
  report_size(w);
  pc_menu_sync(s);
  if (overlay::enabled()) overlay::sync(to_overlay_settings(s));
  save_pc_settings();
}

void resize_window_client(void* handle, int cw, int ch) {
  SDL_Window* w = static_cast<SDL_Window*>(handle);
  // Does nothing while full screen, with no window, or for a zero or negative size.
  if (!w || g_fullscreen.load(std::memory_order_relaxed) || cw <= 0 || ch <= 0) return;
  int x = 0, y = 0, ow = 0, oh = 0;
  SDL_GetWindowPosition(w, &x, &y);
  SDL_GetWindowSize(w, &ow, &oh);
  Placement p = resized_placement(g_placement, x, y, ow, oh, cw, ch);
  SDL_SetWindowSize(w, cw, ch);
  SDL_SetWindowPosition(w, p.x, p.y);
  // Where the window really went: a window manager may put it elsewhere, and then the
  // next resize starts from there.
  SDL_GetWindowPosition(w, &p.x, &p.y);
  g_placement = p;
  report_size(w);
}

void set_window_top_most(void* handle, bool top_most) {
  if (handle) SDL_SetWindowAlwaysOnTop(static_cast<SDL_Window*>(handle), top_most ? SDL_TRUE : SDL_FALSE);
}

void close_game_window() {
  log("window closed");
  // A guest save being written now gets to finish: a cut-off write would lose it.
  if (!wait_file_writes(2'000'000'000)) log("window: a file write still runs after 2 s; ending anyway");
  exit_process(0);
}

}  // namespace nx::plat
