#include "nvn/front/frame_cap.h"

#include <atomic>

namespace nx::nvn {

namespace {
std::atomic<int> g_frame_cap{60};
}  // namespace

void set_frame_cap(int fps) {
  bool known = fps == 30 || fps == 60 || fps == 90 || fps == 120 || fps == 144;
  g_frame_cap.store(known ? fps : 60, std::memory_order_relaxed);
}

int frame_cap() { return g_frame_cap.load(std::memory_order_relaxed); }

}  // namespace nx::nvn
