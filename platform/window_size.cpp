// The client size the game window last reported, one atomic word so any thread may read it.
#include "platform/window_size.h"

#include <atomic>
#include <cstdint>

namespace nx::plat {

namespace {
std::atomic<std::uint64_t> g_client_size{0};  // width in the high half, height in the low
}  // namespace

void window_size(unsigned& w, unsigned& h) {
  std::uint64_t v = g_client_size.load(std::memory_order_relaxed);
  w = unsigned(v >> 32);
  h = unsigned(v & 0xFFFFFFFFu);
}

void screen_size(unsigned& w, unsigned& h) { window_size(w, h); }

void set_window_size(unsigned w, unsigned h) {
  g_client_size.store(std::uint64_t(w) << 32 | h, std::memory_order_relaxed);
}

}  // namespace nx::plat
