// The live PC settings record and its conversions to the overlay's copy.
#include "platform/os/settings/pc_settings.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "overlay/overlay.h"

namespace nx::plat {

// The one live settings record; other threads read and write it only through its get, set and
// update, which all take its mutex.
LivePcSettings g_pc_settings;

namespace {

// Written clamped to 0..1000 by overlay_game_speed and read back by game_speed; it starts at 100
// so the metrics show 100 % before the first report, and relaxed order suffices because nothing
// else is published with it.
std::atomic<double> g_game_speed{100.0};

// The two records hold the same fields under the same names; only their order differs.
template <class To, class From>
To convert(const From& f) {
  // Copies field by field by name, so the two records may order their fields differently; arrays
  // go by memcpy sized from the destination, and any field of To not named here keeps whatever
  // default construction gave it.
  To t;
  t.width = f.width;
  t.height = f.height;
  t.aspect_ratio = f.aspect_ratio;
  t.internal_resolution = f.internal_resolution;
  t.volume = f.volume;
  t.audio_mode = f.audio_mode;
  t.stereo_separation = f.stereo_separation;
  t.language = f.language;
  t.game_language = f.game_language;
  t.memory_limit_gb = f.memory_limit_gb;
  std::memcpy(t.player_device, f.player_device, sizeof t.player_device);
  std::memcpy(t.pad, f.pad, sizeof t.pad);
  std::memcpy(t.pad_mask, f.pad_mask, sizeof t.pad_mask);
  t.keyboard_separate = f.keyboard_separate;
  t.controller_preset = f.controller_preset;
  t.button_icons = f.button_icons;
  t.muted = f.muted;
  t.fullscreen = f.fullscreen;
  t.always_on_top = f.always_on_top;
  t.metrics_enabled = f.metrics_enabled;
  t.low_vram_profile = f.low_vram_profile;
  t.metric_fps = f.metric_fps;
  t.metric_one_percent_low = f.metric_one_percent_low;
  t.metric_game_speed = f.metric_game_speed;
  t.metric_frametime_graph = f.metric_frametime_graph;
  t.overlay_position = f.overlay_position;
  t.upscaler = f.upscaler;
  t.fsr_sharpness = f.fsr_sharpness;
  t.antialiasing = f.antialiasing;
  t.vsync = f.vsync;
  t.frame_cap = f.frame_cap;
  t.anisotropy = f.anisotropy;
  t.rumble = f.rumble;
  std::memcpy(t.keyboard, f.keyboard, sizeof t.keyboard);
  std::memcpy(t.controller, f.controller, sizeof t.controller);
  t.controller_custom_mask = f.controller_custom_mask;
  return t;
}

}  // namespace

// Both directions use the same template, so a field added to the copy list moves both ways at
// once.
nx::overlay::Settings to_overlay_settings(const PcMenuState& s) { return convert<nx::overlay::Settings>(s); }
PcMenuState from_overlay_settings(const nx::overlay::Settings& s) { return convert<PcMenuState>(s); }

// Example: volume 50 gives 0.5 squared, 0.25; 150 gives 1.5 unchanged; at 100 both branches give
// 1.0. A negative volume clamps to 0 and gives 0; muted gives 0 whatever the volume.
float master_volume_gain(s32 volume, bool muted) {
  if (muted) return 0.0f;
  float v = float(std::clamp(volume, 0, 200)) / 100.0f;
  return volume <= 100 ? v * v : v;
}

void overlay_game_interval(int interval) { nx::overlay::game_interval(interval); }

void overlay_game_speed(double percent) {
  // Only the stored copy is clamped; the overlay receives percent as passed.
  g_game_speed.store(std::clamp(percent, 0.0, 1000.0), std::memory_order_relaxed);
  nx::overlay::game_speed(percent);
}

double game_speed() { return g_game_speed.load(std::memory_order_relaxed); }

double default_render_scale() { return 1.0; }

}  // namespace nx::plat
