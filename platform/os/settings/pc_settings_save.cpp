// Writing "pc-settings.ini": the whole text goes to a ".tmp" file that is synced and
// then renamed over the old file, so a failed write never leaves a partial file.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/os/file_sync.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::plat {

namespace {

// One "key=value" line in decimal; a bool argument writes 0 or 1.
void line(std::string& out, const char* key, long long v) {
  out += key;
  out += '=';
  out += std::to_string(v);
  out += '\n';
}

std::mutex g_save_mutex;  // one writer of the temporary file at a time

}  // namespace

std::string format_pc_settings(const PcMenuState& s) {
  std::string o;
  // A width of 0 (the default size) writes 0, which the reader's 640..7680 check rejects, so the
  // default comes back on load.
  line(o, "width", u32(s.width));
  line(o, "height", u32(s.height));
  line(o, "volume", s.volume);
  line(o, "audio_mode", s.audio_mode);
  line(o, "stereo_separation", s.stereo_separation);
  line(o, "aspect_ratio", s.aspect_ratio < 0 ? 0 : s.aspect_ratio);
  line(o, "internal_resolution", s.internal_resolution);
  line(o, "muted", s.muted);
  line(o, "fullscreen", s.fullscreen);
  line(o, "always_on_top", s.always_on_top);
  line(o, "language", s.language);
  line(o, "game_language", s.game_language);
  // Always writes version 2, so on reload the fallback for game languages 8 and 10, which applies
  // only to versions up to 1, leaves them as they are.
  line(o, "game_language_version", 2);
  line(o, "memory_limit_gb", s.memory_limit_gb);
  line(o, "low_vram_profile", s.low_vram_profile);
  line(o, "controller_preset", s.controller_preset);
  line(o, "button_icons", s.button_icons);
  line(o, "metrics_enabled", s.metrics_enabled);
  line(o, "metric_fps", s.metric_fps);
  line(o, "metric_one_percent_low", s.metric_one_percent_low);
  line(o, "metric_game_speed", s.metric_game_speed);
  line(o, "metric_frametime_graph", s.metric_frametime_graph);
  line(o, "overlay_position", s.overlay_position);
  line(o, "controller_custom_mask", s.controller_custom_mask);
  line(o, "upscaler", s.upscaler);
  line(o, "fsr_sharpness", s.fsr_sharpness);
  line(o, "antialiasing", s.antialiasing);
  line(o, "anisotropy", s.anisotropy);
  line(o, "rumble", s.rumble);
  line(o, "vsync", s.vsync);
  line(o, "frame_cap", s.frame_cap);
  line(o, "keyboard_separate", s.keyboard_separate);
  // Slot 0 writes only its device; its pad mask and pad row are skipped to match the reader, which
  // accepts pad indices 1..3 only.
  for (int p = 0; p < 4; ++p) {
    line(o, ("player_device_" + std::to_string(p)).c_str(), s.player_device[p]);
    if (p == 0) continue;
    line(o, ("pad_mask_" + std::to_string(p)).c_str(), s.pad_mask[p]);
    for (int j = 0; j < 16; ++j)
      line(o, ("pad_" + std::to_string(p) + "_" + std::to_string(j)).c_str(), s.pad[p][j]);
  }
  for (int j = 0; j < 16; ++j) {
    line(o, ("keyboard_" + std::to_string(j)).c_str(), s.keyboard[j]);
    line(o, ("controller_" + std::to_string(j)).c_str(), s.controller[j]);
  }
  return o;
}

bool write_pc_settings_file(const std::string& path, const PcMenuState& s) {
  std::string text = format_pc_settings(s);
  std::string tmp = path + ".tmp";
  // The text is built before the lock, so the lock covers only the file work and two saves never
  // write the same ".tmp" at once.
  std::lock_guard<std::mutex> lock(g_save_mutex);
  FILE* f = fopen_utf8(tmp, "wb");
  // errno is saved right after fopen, before later calls can change it.
  const int open_error = errno;
  std::string why;
  if (!f)
    why = "creating " + tmp + ": " + std::error_code(open_error, std::generic_category()).message();
  else if (replace_file(f, tmp, text, path, &why))
    return true;
  // The menu goes on with the values it has; the next save tries again.
  nx::log("settings: cannot save %s (%s)", path.c_str(), why.c_str());
  // On false the file at path has not been replaced.
  return false;
}

bool save_pc_settings() {
  return write_pc_settings_file((std::filesystem::path(data_root()) / "pc-settings.ini").string(), g_pc_settings.get());
}

}  // namespace nx::plat
