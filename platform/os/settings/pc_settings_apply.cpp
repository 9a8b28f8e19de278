// Applying a settings record to the rest of the runtime: at start-up, on a reload, and
// on the window thread while the game runs.
#include <algorithm>
#include <filesystem>

#include "nvn/device/present_settings.h"
#include "nvn/front/frame_cap.h"
#include "nvn/front/sampler_settings.h"
#include "overlay/overlay.h"
#include "platform/os/window/game_window.h"
#include "platform/os/input/input_bindings.h"
#include "platform/os/panels/metrics_window.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "platform/os/panels/quick_settings.h"
#include "platform/os/window/window_size.h"
#include "services/display_settings.h"
#include "services/hle_audio.h"

namespace nx::plat {

namespace {

// What both apply paths push the same way: memory limit, low-VRAM switch, renderer.
void push_renderer(const PcMenuState& s) {
  set_memory_limit_gb(s.memory_limit_gb);
  export_env("NX_LOW_VRAM_PROFILE", s.low_vram_profile ? "1" : "0");
  nx::nvn::set_fsr(s.upscaler == 1, float(s.fsr_sharpness) / 100.0f);
  nx::nvn::set_fxaa(s.antialiasing == 1);
  nx::nvn::set_anisotropy(s.anisotropy);
  nx::nvn::set_vsync(s.vsync);
  nx::nvn::set_frame_cap(s.frame_cap);
}

}  // namespace

void clamp_live_settings(PcMenuState& s) {
  s.width = std::clamp(s.width, 640, 7680);
  s.height = std::clamp(s.height, 360, 4320);
  s.internal_resolution = std::clamp(s.internal_resolution, 0, 9);
  s.volume = std::clamp(s.volume, 0, 200);
  s.audio_mode = std::clamp(s.audio_mode, 0, 2);
  s.stereo_separation = std::clamp(s.stereo_separation, 0, 100);
  s.language = std::clamp(s.language, 0, 12);
  s.game_language = std::clamp(s.game_language, 0, 11);
  s.memory_limit_gb = std::clamp(s.memory_limit_gb, 2, 32);
  s.controller_preset = s.controller_preset > 0 ? 1 : 0;
  s.button_icons = std::clamp(s.button_icons, 0, 3);
  s.overlay_position = std::clamp(s.overlay_position, 0, 3);
}

void apply_loaded_pc_settings(const PcMenuState& s) {
  nx::set_internal_resolution_preset(s.internal_resolution);
  nx::set_audio_output(s.audio_mode, s.stereo_separation);
  nx::set_game_language(s.game_language);
  apply_input_bindings(s);
  push_renderer(s);
  unsigned w = unsigned(s.width), h = 0;
  if (s.fullscreen) screen_size(w, h);
  nx::set_native_render_width(w);
}

void apply_pc_menu(const PcMenuState& requested, bool save) {
  PcMenuState old = g_pc_settings.get();
  bool size_changed = requested.width != old.width || requested.height != old.height;
  PcMenuState s = requested;
  clamp_live_settings(s);
  g_pc_settings.set(s);
  apply_input_bindings(s);
  nx::set_game_language(s.game_language);
  // The overlay draws its own metrics; the metrics window serves only without it.
  metrics_configure(s.metrics_enabled && !nx::overlay::enabled(), s.metric_fps, s.metric_one_percent_low,
                    s.metric_game_speed, s.metric_frametime_graph, s.overlay_position);
  metrics_reposition();
  push_renderer(s);
  void* window = nx::g_window.load();
  if (window) {
    if (s.fullscreen != window_fullscreen())
      toggle_fullscreen(window);  // also records the state in the live record and saves it
    else if (size_changed && !window_fullscreen())
      resize_window_client(window, s.width, s.height);
    if (s.always_on_top != old.always_on_top) set_window_top_most(window, s.always_on_top);
  }
  // The master voice's gain follows once audio output exists on this host.
  nx::set_audio_output(s.audio_mode, s.stereo_separation);
  if (save) save_pc_settings();
  pc_menu_sync(g_pc_settings.get());
}

void reload_pc_settings() {
  std::filesystem::path path = std::filesystem::path(data_root()) / "pc-settings.ini";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  PcMenuState s;
  if (!parse_pc_settings_file(path, s)) return;
  if (nx::g_window.load()) {
    // The window thread owns the live record from here on.
    post_settings(s, false);
    if (nx::overlay::enabled()) nx::overlay::sync(to_overlay_settings(s));
    return;
  }
  g_pc_settings.set(s);
  apply_loaded_pc_settings(s);
}

// Without a window (or when the post fails) the record is dropped.
void overlay_apply(const nx::overlay::Settings& s, bool save) { post_settings(from_overlay_settings(s), save); }

}  // namespace nx::plat
