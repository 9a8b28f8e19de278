// The in-game overlay as the platform layer sees it: set-up from the window thread,
// settings copies, queued input, and whether it captures input.
#pragma once
#include <cstdint>

namespace nx::plat {
struct PadState;
}

namespace nx::overlay {

// The overlay's copy of the PC settings: the platform record's fields in its order,
// except that the pair vsync, frame_cap follows the pair anisotropy, rumble.
struct Settings {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t aspect_ratio = 0;
  std::int32_t internal_resolution = 0;
  std::int32_t volume = 100;
  std::int32_t audio_mode = 0;
  std::int32_t stereo_separation = 100;
  std::int32_t language = 0;
  std::int32_t game_language = 0;
  std::int32_t memory_limit_gb = 8;
  std::int32_t player_device[4] = {};
  std::int32_t pad[4][16] = {};
  std::uint32_t pad_mask[4] = {};
  bool keyboard_separate = false;
  std::int32_t controller_preset = 0;
  std::int32_t button_icons = 0;
  bool muted = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool metrics_enabled = false;
  bool low_vram_profile = false;
  bool metric_fps = true;
  bool metric_one_percent_low = true;
  bool metric_game_speed = true;
  bool metric_frametime_graph = true;
  std::int32_t overlay_position = 0;
  std::int32_t upscaler = 1;
  std::int32_t fsr_sharpness = 25;
  std::int32_t antialiasing = 0;
  std::int32_t anisotropy = 0;
  std::int32_t rumble = 100;
  std::int32_t vsync = 1;
  std::int32_t frame_cap = 60;
  std::int32_t keyboard[16] = {32, 16, 74, 75, 81, 69, 90, 67, 13, 27, 77, 78, 37, 38, 39, 40};
  std::int32_t controller[16] = {};
  std::uint32_t controller_custom_mask = 0;
};

// What the platform hands to init.
struct Host {
  void (*settings_changed)(const Settings&, bool save) = nullptr;
  const char* (*key_name)(int virtual_key) = nullptr;
  bool always_on_top_available = false;
  bool window_size_selectable = false;
};

enum Key : int {
  kKeyNone = 0,
  kKeyTab = 1,
  kKeyLeft = 2,
  kKeyRight = 3,
  kKeyUp = 4,
  kKeyDown = 5,
  kKeyPageUp = 6,
  kKeyPageDown = 7,
  kKeyHome = 8,
  kKeyEnd = 9,
  kKeyEnter = 10,
  kKeyEscape = 11,
  kKeyBackspace = 12,
  kKeyDelete = 13,
  kKeySpace = 14,
  kKeyShift = 15,
  kKeyCtrl = 16,
};

// True unless NX_IMGUI_MENU begins with "0" (read once).
bool enabled();

void filter_pad(nx::plat::PadState& pad);
void init(const Host& host, const Settings& settings);
void sync(const Settings& settings);
void toggle();
bool wants_mouse();
bool wants_keyboard();

// Input events, queued for the overlay's next frame.
void mouse_move(float x, float y);
void mouse_button(int button, bool down);  // 0 left, 1 right
void mouse_wheel(float notches);
void text_input(unsigned code_point);
void key_event(int virtual_key, Key key, bool down);

// The overlay's own metrics panel.
void presented(std::uint64_t now_ns);
void game_interval(int interval);
void game_speed(double percent);

}  // namespace nx::overlay
