// Applying a settings record to the rest of the runtime: at start-up, on a reload, and
// on the window thread while the game runs.
#include <algorithm>
#include <filesystem>

#include "nvn/device/present_settings.h"
#include "nvn/front/frame_cap.h"
#include "nvn/front/sampler_settings.h"
#include "platform/input_bindings.h"
#include "platform/pc_settings.h"
#include "platform/plat.h"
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
  nx::set_native_render_width(u32(s.width));
}

void apply_pc_menu(const PcMenuState& requested, bool save) {
  PcMenuState s = requested;
  clamp_live_settings(s);
  g_pc_settings.set(s);
  apply_input_bindings(s);
  nx::set_game_language(s.game_language);
  push_renderer(s);
  nx::set_audio_output(s.audio_mode, s.stereo_separation);
  if (save) save_pc_settings();
}

void reload_pc_settings() {
  std::filesystem::path path = std::filesystem::path(data_root()) / "pc-settings.ini";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  PcMenuState s;
  if (!parse_pc_settings_file(path, s)) return;
  g_pc_settings.set(s);
  apply_loaded_pc_settings(s);
}

// No game window takes the record yet: it is dropped.
void overlay_apply(const nx::overlay::Settings&, bool) {}

}  // namespace nx::plat
