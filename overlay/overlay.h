// The in-game overlay's shared state and its thread-safe doors: settings exchange with
// the platform, queued input, the menu's open flag, the launcher's screen hook, the
// pad filter, the frame-interval ring and whether a frame must be drawn.
#pragma once
#include <cstdint>

#include "overlay/settings.h"

namespace nx::plat {
struct PadState;
}

namespace nx::overlay {

// What the host hands to init, copied by value.
struct Host {
  void (*changed)(const Settings&, bool save) = nullptr;
  const char* (*key_name)(int virtual_key) = nullptr;
  bool on_top_available = false;
  bool window_size_available = false;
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

// One queued input event.
struct Event {
  enum Type : std::int32_t { kKey = 0, kMouseMove = 1, kMouseButton = 2, kMouseWheel = 3, kText = 4 };
  std::int32_t type = 0;
  std::int32_t code = 0;  // virtual-key code, or mouse button (0 left, 1 right)
  std::int32_t key = 0;   // a Key
  bool down = false;
  float x = 0, y = 0;  // mouse position; y also the wheel's notches
  std::uint32_t character = 0;
};

inline constexpr int kMaxEvents = 4096;
inline constexpr int kIntervalRing = 300;

// Window sizes offered per aspect (16:9, 21:9, 32:9), width and height.
inline constexpr int kWindowSizesByAspect[3][4][2] = {
    {{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}},
    {{1706, 720}, {2134, 900}, {2560, 1080}, {3440, 1440}},
    {{2560, 720}, {3200, 900}, {3840, 1080}, {5120, 1440}},
};

// True unless NX_IMGUI_MENU begins with "0" (read once).
bool enabled();

void init(const Host& host, const Settings& settings);
void sync(const Settings& settings);
// Reports g_settings to the host (outside the lock); `save` asks it to write the file.
void settings_changed(bool save);
int menu_language();
int aspect_ratio();
void set_aspect_ratio(int aspect);

// Input events, queued for the overlay's next frame while it takes input.
void key_event(int virtual_key, Key key, bool down);
void mouse_move(float x, float y);
void mouse_button(int button, bool down);  // 0 left, 1 right
void mouse_wheel(float notches);
void text_input(unsigned code_point);

void toggle();
bool is_open();
bool wants_mouse();
bool wants_keyboard();
void set_screen(void (*screen)(float width, float height));
std::uint64_t pad_buttons();
// Player 1's pad, right after the input script: published for the overlay, the menu
// chord and tab keys taken, and emptied while the overlay has it.
void filter_pad(nx::plat::PadState& pad);

// The metrics ring and readouts.
void presented(std::uint64_t now_ns);
void game_interval(int interval);
void game_speed(double percent);

bool frame_wanted();
// Preparation progress from the back end (kind 0 shaders, otherwise pipelines).
void shader_progress(std::uint64_t done, std::uint64_t total, bool active, int kind);
void notify(const char* text);
int menu_tab_count();

void adjust_window_size_for_aspect(int aspect, int& width, int& height);
int default_controller_binding(std::uint64_t action, int preset);
int controller_binding_for_slot(const Settings& settings, std::uint64_t player, std::uint64_t action);

}  // namespace nx::overlay
