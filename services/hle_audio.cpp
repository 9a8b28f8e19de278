#include "services/hle_audio.h"

#include <algorithm>
#include <atomic>

namespace nx {

namespace {
std::atomic<s32> g_audio_mode{0};
std::atomic<s32> g_stereo_separation{100};
}  // namespace

void set_audio_output(s32 mode, s32 separation_percent) {
  g_audio_mode.store(std::clamp(mode, 0, 2), std::memory_order_relaxed);
  g_stereo_separation.store(std::clamp(separation_percent, 0, 100), std::memory_order_relaxed);
}

s32 audio_mode() { return g_audio_mode.load(std::memory_order_relaxed); }
s32 stereo_separation() { return g_stereo_separation.load(std::memory_order_relaxed); }

}  // namespace nx
