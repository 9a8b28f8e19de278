// The shader-preparation splash, painted into the game window while the overlay is off.
#include <algorithm>
#include <atomic>

#include "overlay/overlay.h"
#include "platform/game_window.h"
#include "platform/window_thread.h"

namespace nx::plat {

namespace {

std::atomic<std::uint64_t> g_done{0};
std::atomic<std::uint64_t> g_total{0};
std::atomic<bool> g_visible{false};

void fill(SDL_Surface* s, int l, int t, int r, int b, Uint8 red, Uint8 green, Uint8 blue) {
  SDL_Rect rect{l, t, std::max(r - l, 0), std::max(b - t, 0)};
  SDL_FillRect(s, &rect, SDL_MapRGB(s->format, red, green, blue));
}

}  // namespace

void shader_compile_progress(std::uint64_t done, std::uint64_t total, bool visible) {
  g_done.store(done, std::memory_order_relaxed);
  g_total.store(total, std::memory_order_relaxed);
  g_visible.store(visible, std::memory_order_relaxed);
  SDL_Window* w = static_cast<SDL_Window*>(g_window.load());
  if (!w || overlay::enabled()) return;
  // Only the window thread draws: ask it for an expose.
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_EXPOSED;
  e.window.windowID = SDL_GetWindowID(w);
  SDL_PushEvent(&e);
}

void paint_splash() {
  SDL_Window* w = static_cast<SDL_Window*>(g_window.load());
  if (!w || !g_visible.load(std::memory_order_relaxed) || overlay::enabled()) return;
  SDL_Surface* s = SDL_GetWindowSurface(w);
  if (!s) return;
  std::uint64_t done = g_done.load(std::memory_order_relaxed);
  std::uint64_t total = g_total.load(std::memory_order_relaxed);
  int width = std::max(s->w, 1);
  int margin = std::max(width / 8, 32);
  int mid = std::max(s->h, 1) / 2;
  fill(s, 0, 0, s->w, s->h, 17, 22, 32);
  int left = margin, right = width - margin;
  fill(s, left, mid + 30, right, mid + 43, 49, 59, 74);
  if (total > 0) {
    std::uint64_t part = std::uint64_t(std::max(right - left, 0)) * std::min(done, total) / total;
    fill(s, left, mid + 30, left + int(part), mid + 43, 54, 139, 235);
  }
  SDL_UpdateWindowSurface(w);
}

}  // namespace nx::plat
