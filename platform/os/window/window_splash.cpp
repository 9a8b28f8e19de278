// The shader-preparation splash, painted into the game window while the overlay is off.
#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "overlay/overlay.h"
#include "platform/os/font_match.h"
#include "platform/os/window/game_window.h"
#include "platform/os/window/window_thread.h"

namespace nx::plat {

namespace {

std::atomic<std::uint64_t> g_done{0};
std::atomic<std::uint64_t> g_total{0};
std::atomic<bool> g_visible{false};

void fill(SDL_Surface* s, int l, int t, int r, int b, Uint8 red, Uint8 green, Uint8 blue) {
  SDL_Rect rect{l, t, std::max(r - l, 0), std::max(b - t, 0)};
  SDL_FillRect(s, &rect, SDL_MapRGB(s->format, red, green, blue));
}

// The UI face at weight 600 as the system's font configuration matches it.
std::string font_path() { return matched_font_file("Segoe UI", 600); }

// 22 points at the display's vertical resolution; null when no font can be had.
TTF_Font* splash_font(SDL_Window* w) {
  static TTF_Font* font = [&]() -> TTF_Font* {
    if (TTF_Init() != 0) return nullptr;
    std::string path = font_path();
    float vdpi = 96.0f;
    int display = SDL_GetWindowDisplayIndex(w);
    if (SDL_GetDisplayDPI(display < 0 ? 0 : display, nullptr, nullptr, &vdpi) != 0 || vdpi <= 0) vdpi = 96.0f;
    return path.empty() ? nullptr : TTF_OpenFontDPI(path.c_str(), 22, unsigned(vdpi), unsigned(vdpi));
  }();
  return font;
}

// One line, left-aligned and vertically centred in (l, t, r, b), cut at r.
void text(SDL_Surface* s, TTF_Font* font, const char* line, int l, int t, int r, int b, SDL_Color colour) {
  if (!font) return;
  SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, line, colour);
  if (!rendered) return;
  SDL_Rect from{0, 0, std::min(rendered->w, std::max(r - l, 0)), rendered->h};
  SDL_Rect to{l, t + (b - t - rendered->h) / 2, from.w, from.h};
  SDL_BlitSurface(rendered, &from, s, &to);
  SDL_FreeSurface(rendered);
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
  TTF_Font* font = splash_font(w);
  text(s, font, "Compiling shaders", left, mid - 62, right, mid - 25, {245, 247, 250, 255});
  char counts[64];
  std::snprintf(counts, sizeof counts, "%llu / %llu compiled", (unsigned long long)done, (unsigned long long)total);
  text(s, font, counts, left, mid - 15, right, mid + 15, {188, 198, 214, 255});
  fill(s, left, mid + 30, right, mid + 43, 49, 59, 74);
  if (total > 0) {
    std::uint64_t part = std::uint64_t(std::max(right - left, 0)) * std::min(done, total) / total;
    fill(s, left, mid + 30, left + int(part), mid + 43, 54, 139, 235);
  }
  SDL_UpdateWindowSurface(w);
}

}  // namespace nx::plat
