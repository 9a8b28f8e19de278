// The game window's client size: one atomic word once the window reports one,
// and the size it will get before that.
#include "platform/os/window/window_size.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "platform/os/window/window_layout.h"

namespace nx::plat {

namespace {
std::atomic<std::uint64_t> g_client_size{0};  // width in the high half, height in the low
}  // namespace

ClientSize default_client_size(int screen_height, const std::string& resolution) {
  unsigned rw = 16, rh = 9;
  unsigned a = 0, b = 0;
  if (std::sscanf(resolution.c_str(), "%ux%u", &a, &b) == 2) {
    rw = a;
    rh = b;
  }
  if (rh == 0) rh = 1;
  int h = std::max(screen_height * 8 / 10, 540);
  return {int(std::uint64_t(h) * rw / rh), h};
}

ClientSize primary_screen_size() {
  static const ClientSize size = [] {
    ClientSize s{1920, 1080};
    if (Display* d = XOpenDisplay(nullptr)) {
      s = {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
      XCloseDisplay(d);
    }
    return s;
  }();
  return size;
}

ClientSize planned_client_size() {
  static const std::string resolution = setting("resolution");
  PcMenuState s = g_pc_settings.get();
  if (s.width > 0 && s.height > 0) return {s.width, s.height};
  return default_client_size(primary_screen_size().h, resolution);
}

void window_size(unsigned& w, unsigned& h) {
  std::uint64_t v = g_client_size.load(std::memory_order_relaxed);
  if (v) {
    w = unsigned(v >> 32);
    h = unsigned(v & 0xFFFFFFFFu);
    return;
  }
  ClientSize s = g_pc_settings.get().fullscreen ? primary_screen_size() : planned_client_size();
  w = unsigned(s.w);
  h = unsigned(s.h);
}

void screen_size(unsigned& w, unsigned& h) { window_size(w, h); }

void set_window_size(unsigned w, unsigned h) {
  g_client_size.store(std::uint64_t(w) << 32 | h, std::memory_order_relaxed);
}

}  // namespace nx::plat
