/*
 * Chooses the frame cap in steps. The value stored by set_frame_cap is replaced by NX_FPS_CAP when
 * that is set, or by 30 while the frame count is below NX_FPS_CAP_UNTIL. Two game holds can then
 * only lower the result.
 */
#include "nvn/front/frame_cap.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "nvn/front/frame_counter.h"
#include "platform/os/plat.h"

namespace nx::nvn {

namespace {
std::atomic<int> g_frame_cap{60};
std::atomic<int> g_cap_hold{0};
std::atomic<int> g_scene_cap_hold{0};

bool known_cap(int fps) { return fps == 30 || fps == 60 || fps == 90 || fps == 120 || fps == 144; }
}  // namespace

void set_frame_cap(int fps) { g_frame_cap.store(known_cap(fps) ? fps : 60, std::memory_order_relaxed); }

void hold_frame_cap(int fps) { g_cap_hold.store(fps, std::memory_order_relaxed); }
void hold_scene_frame_cap(int fps) { g_scene_cap_hold.store(fps, std::memory_order_relaxed); }

int frame_cap_setting() {
  // Both switches are read once. An unset NX_FPS_CAP gives 0, meaning no override.
  static const u64 until = std::strtoull(plat::env("NX_FPS_CAP_UNTIL").value_or("0").c_str(), nullptr, 10);
  static const int forced = [] {
    std::optional<std::string> v = plat::env("NX_FPS_CAP");
    if (!v) return 0;
    int fps = std::atoi(v->c_str());
    return known_cap(fps) ? fps : 60;
  }();
  // For example, with NX_FPS_CAP_UNTIL=600, frames 0 to 599 get 30, even when NX_FPS_CAP is set.
  if (until != 0 && g_frame.load(std::memory_order_relaxed) < until) return 30;
  if (forced) return forced;
  return g_frame_cap.load(std::memory_order_relaxed);
}

// A hold of 0 is released, and a hold above the cap has no effect. For example, fps 60 with hold
// 90 and scene 30 gives 30; hold values are not limited to known caps.
int apply_cap_holds(int fps) {
  int hold = g_cap_hold.load(std::memory_order_relaxed);
  int c = hold != 0 && hold < fps ? hold : fps;
  int scene = g_scene_cap_hold.load(std::memory_order_relaxed);
  return scene != 0 && scene < c ? scene : c;
}

int frame_cap() { return apply_cap_holds(frame_cap_setting()); }

int held_frame_cap() {
  int c = frame_cap();
  return c < frame_cap_setting() ? c : 0;
}

}  // namespace nx::nvn
