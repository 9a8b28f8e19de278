// Keys held on the game window: one atomic flag per virtual key, written by the window
// thread only and read by the poller without a lock.
#include "platform/os/input/key_state.h"

#include <atomic>

namespace nx::plat {

namespace {

std::atomic<bool> g_keys[256];
std::atomic<bool> g_focused{false};

bool held(int vk) { return vk > 0 && vk < 256 && g_keys[vk].load(std::memory_order_relaxed); }

}  // namespace

void note_key(int vk, bool down) {
  if (vk > 0 && vk < 256) g_keys[vk].store(down, std::memory_order_relaxed);
}

void note_focus(bool focused) {
  // Keys released while another window has focus never reach us: forget them all.
  if (!focused)
    for (auto& k : g_keys) k.store(false, std::memory_order_relaxed);
  g_focused.store(focused, std::memory_order_relaxed);
}

bool key_held(int vk) {
  switch (vk) {
    case 16: return held(160) || held(161);
    case 17: return held(162) || held(163);
    case 18: return held(164) || held(165);
    default: return held(vk);
  }
}

bool window_in_front() { return g_focused.load(std::memory_order_relaxed); }

}  // namespace nx::plat
