// The overlay's copy of the PC settings: the same fields as nx::plat::PcMenuState in
// the same order, except that vsync, frame_cap come after anisotropy, rumble.
#pragma once
#include "runtime/types.h"

namespace nx::overlay {

struct Settings {
  s32 width = 0;
  s32 height = 0;
  s32 aspect_ratio = 0;
  s32 internal_resolution = 0;
  s32 volume = 100;
  s32 audio_mode = 0;
  s32 stereo_separation = 100;
  s32 language = 0;
  s32 game_language = 0;
  s32 memory_limit_gb = 8;
  s32 player_device[4] = {};
  s32 pad[4][16] = {};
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
  s32 anisotropy = 0;
  s32 rumble = 100;
  s32 vsync = 1;
  s32 frame_cap = 60;
  s32 keyboard[16] = {32, 16, 74, 75, 81, 69, 90, 67, 13, 27, 77, 78, 37, 38, 39, 40};
  s32 controller[16] = {};
  u32 controller_custom_mask = 0;

  bool operator==(const Settings&) const = default;
};

}  // namespace nx::overlay
