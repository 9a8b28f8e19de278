// The user's PC-side settings: one record, held live in g_pc_settings and stored as
// "pc-settings.ini" in the data folder.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "overlay/settings.h"
#include "platform/memory_guard.h"
#include "runtime/types.h"

namespace nx::plat {

// Field order matters: the overlay's copy differs only in where vsync, frame_cap sit.
struct PcMenuState {
  s32 width = 0;   // client size; 0 = the default size
  s32 height = 0;
  s32 aspect_ratio = 0;  // 0 16:9, 1 21:9, 2 32:9
  s32 internal_resolution = 0;
  s32 volume = 100;
  s32 audio_mode = 0;  // 0 stereo, 1 mono, 2 5.1
  s32 stereo_separation = 100;
  s32 language = 0;       // menu language 0..12
  s32 game_language = 0;  // guest language 0..11
  s32 memory_limit_gb = 8;
  s32 player_device[4] = {};
  s32 pad[4][16] = {};  // row 0 stays 0: slot 0 binds through `controller`
  u32 pad_mask[4] = {};
  bool keyboard_separate = false;
  s32 controller_preset = 0;
  s32 button_icons = 0;
  bool muted = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool metrics_enabled = false;
  bool low_vram_profile = false;
  bool metric_fps = true;
  bool metric_one_percent_low = true;
  bool metric_game_speed = true;
  bool metric_frametime_graph = true;
  s32 overlay_position = 0;
  s32 upscaler = 1;
  s32 fsr_sharpness = 25;
  s32 antialiasing = 0;
  s32 vsync = 1;
  s32 frame_cap = 60;
  s32 anisotropy = 0;
  s32 rumble = 100;
  // Virtual-key codes: A B X Y L R ZL ZR Plus Minus StickL StickR Left Up Right Down.
  s32 keyboard[16] = {32, 16, 74, 75, 81, 69, 90, 67, 13, 27, 77, 78, 37, 38, 39, 40};
  s32 controller[16] = {};
  u32 controller_custom_mask = 0;

  bool operator==(const PcMenuState&) const = default;
};

// The live record. Only the window thread (or start-up and a reload before the window
// exists) changes it; any thread may take a consistent copy.
class LivePcSettings {
 public:
  PcMenuState get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  void set(const PcMenuState& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = s;
  }
  // Edits the record in place under the lock.
  template <class F>
  void update(F&& edit) {
    std::lock_guard<std::mutex> lock(mutex_);
    edit(state_);
  }

 private:
  mutable std::mutex mutex_;
  PcMenuState state_;
};

extern LivePcSettings g_pc_settings;

// Reads the file over `out` (which holds the defaults); true when it could be opened.
// On success also exports the aspect switches for later readers.
bool parse_pc_settings_file(const std::filesystem::path& path, PcMenuState& out);
// The line parser and end-of-file corrections, without the exports.
void parse_pc_settings_text(std::string_view text, PcMenuState& out);
// NX_ASPECT_PROFILE, NX_ULTRAWIDE, NX_RESOLUTION and the ultrawide test switches.
void export_aspect_switches(s32 aspect_ratio);
// The file's text for a record.
std::string format_pc_settings(const PcMenuState& s);
// Replaces `path` with the record through a synced temporary file; false (old file
// untouched) on any failure.
bool write_pc_settings_file(const std::string& path, const PcMenuState& s);
// Writes g_pc_settings to "pc-settings.ini" in the data folder; false when the file
// could not be replaced (the old one then stays whole).
bool save_pc_settings();
// The ranges the live record holds to (a width or height of 0 becomes the minimum).
void clamp_live_settings(PcMenuState& s);
// Pushes a record into the runtime: start-up, and a reload before the window exists.
void apply_loaded_pc_settings(const PcMenuState& s);
// Makes `s` the live record and applies what can change while running. Window thread only.
void apply_pc_menu(const PcMenuState& s, bool save);
// Re-reads the file from the current data folder.
void reload_pc_settings();
// The overlay's settings-changed callback: hands the record to the window thread.
void overlay_apply(const nx::overlay::Settings& s, bool save);

nx::overlay::Settings to_overlay_settings(const PcMenuState& s);
PcMenuState from_overlay_settings(const nx::overlay::Settings& s);

// Master voice gain for a volume in percent: squared up to 100 %, linear above.
float master_volume_gain(s32 volume, bool muted);

// Metrics feeds from the presentation and the game adaptation.
void overlay_game_interval(int interval);
void overlay_game_speed(double percent);
// The game speed in percent (0..1000) as the metrics window shows it.
double game_speed();

double default_render_scale();

}  // namespace nx::plat
