/*
 * Keeps each presentation choice in its own atomic, so any thread may set it and the present path
 * may read it without a lock; FSR's flag and sharpness are stored one after the other, so a reader
 * can see a new flag with the old sharpness.
 */
#include "nvn/device/present_settings.h"

#include <atomic>

namespace nx::nvn {

namespace {
std::atomic<bool> g_fsr_on{false};
std::atomic<float> g_fsr_sharpness{0.25f};
std::atomic<bool> g_fxaa_on{false};
std::atomic<int> g_vsync_wanted{1};
}  // namespace

void set_fsr(bool on, float sharpness) {
  // The negated test also turns NaN into 0.
  if (!(sharpness >= 0.0f)) sharpness = 0.0f;
  if (sharpness > 2.0f) sharpness = 2.0f;
  g_fsr_on.exchange(on);
  g_fsr_sharpness.exchange(sharpness);
}

void set_fxaa(bool on) { g_fxaa_on.exchange(on); }

// Modes outside 0..3, such as 7 or -1, are stored as 1.
int set_vsync(int mode) { return g_vsync_wanted.exchange(mode >= 0 && mode <= 3 ? mode : 1); }

bool fsr_on() { return g_fsr_on.load(); }
float fsr_sharpness() { return g_fsr_sharpness.load(); }
bool fxaa_on() { return g_fxaa_on.load(); }
int vsync_wanted() { return g_vsync_wanted.load(); }

}  // namespace nx::nvn
