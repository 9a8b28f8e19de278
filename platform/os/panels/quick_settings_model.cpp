// The Quick Settings window's hit tests and captures, in the order the window applies
// them.
#include "platform/os/panels/quick_settings_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/os/window/game_window.h"
#include "platform/os/panels/quick_settings_text.h"

namespace nx::plat::qs {

namespace {

struct Size {
  int w, h;
};
// Window sizes by aspect ratio, rows picked by the aspect clamped to 0..2, four sizes each, which
// the resolution arrows step through.
constexpr Size kResolution[3][4] = {
    {{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}},
    {{1706, 720}, {2134, 900}, {2560, 1080}, {3440, 1440}},
    {{2560, 720}, {3200, 900}, {3840, 1080}, {5120, 1440}},
};
// The order the internal-resolution arrows walk the stored values in; the video tab's paint
// repeats it to choose the shown label, so both must change together.
constexpr int kInternalOrder[10] = {0, 9, 8, 7, 1, 2, 3, 4, 5, 6};
constexpr int kFrameCaps[5] = {30, 60, 90, 120, 144};
// A stored limit not in the list starts from index 3, so 5 GB steps forward to 10 and back to 6.
constexpr int kMemoryChoices[10] = {2, 4, 6, 8, 10, 12, 16, 24, 28, 32};
// The default physical input of each action for presets 0 and 1; preset 1 swaps 0 with 1 and 2
// with 3.
constexpr int kPresets[2][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                 {1, 0, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};

// Both ends are inclusive, so every hit box below includes its right and bottom edge.
bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The next or previous of n entries from index i, wrapping.
int step(int i, int n, bool forward) { return forward ? (i + 1) % n : (i + n - 1) % n; }

template <std::size_t N>
int index_of(const int (&list)[N], int value, int otherwise) {
  for (std::size_t i = 0; i < N; ++i)
    if (list[i] == value) return int(i);
  return otherwise;
}

// Hands the state over and repaints; save false is used while a volume drag is still moving.
Action notify(bool save = true) {
  Action a;
  a.notify = true;
  a.save = save;
  a.repaint = true;
  return a;
}
Action repaint() {
  Action a;
  a.repaint = true;
  return a;
}

// Device 0 with action -1 is the no-capture state that the capture checks test.
void cancel_capture(Menu& m) {
  m.capture_device = 0;
  m.capture_action = -1;
}

// The inverse of the painted knob: the track 58..502 maps to 0..200 percent, so x 280 gives 222 *
// 200 / 444 = 100, and clicks past either end clamp.
int volume_at(int x) { return (std::clamp(x, 58, 502) - 58) * 200 / 444; }

}  // namespace

int language(const Menu& m) { return std::clamp(m.state.language, 0, kLanguages - 1); }

// Keeps the indexes that paint uses for label tables in range; the preset collapses to 0 or 1.
void clamp_on_open(PcMenuState& s) {
  s.language = std::clamp(s.language, 0, 12);
  s.game_language = std::clamp(s.game_language, 0, 11);
  s.controller_preset = s.controller_preset > 0 ? 1 : 0;
  s.overlay_position = std::clamp(s.overlay_position, 0, 3);
}

// Tests run from the topmost drawn layer down: open lists first, since they cover controls of the
// tab beneath, then the language button, tabs, the current section and the footer. Each hit
// returns, so one click changes at most one thing.
Action click(Menu& m, int x, int y) {
  PcMenuState& s = m.state;
  if (m.overlay_position_dropdown && m.section == 3 && in(x, 44, 516) && in(y, 472, 579)) {
    // 27-pixel rows from y 472: y 530 gives (530 - 472) / 27 = 2.
    s.overlay_position = (y - 472) / 27;
    m.overlay_position_dropdown = false;
    return notify();
  }
  if (m.game_language_dropdown && m.section == 1 && in(x, 44, 516) && in(y, 386, 625)) {
    // 20-pixel rows as paint draws them: y 386..625 gives 0..11.
    s.game_language = (y - 386) / 20;
    m.game_language_dropdown = false;
    return notify();
  }
  // Any click in the language column below its button closes the list; only y up to 418 picks one
  // of the 13 rows, and lower clicks go on to the tests below.
  if (m.language_dropdown && in(x, 382, 526) && y >= 68) {
    m.language_dropdown = false;
    if (y <= 418) {
      s.language = (y - 68) / 27;
      return notify();
    }
  }
  // The language button toggles its list in every section.
  if (in(x, 382, 526) && in(y, 31, 66)) {
    m.language_dropdown = !m.language_dropdown;
    return repaint();
  }
  m.language_dropdown = false;
  // Other lists shut here unless the click lands on their own button, so the toggle further down
  // closes them instead of reopening them.
  if (m.game_language_dropdown && !(in(y, 340, 384) && m.section == 1)) m.game_language_dropdown = false;
  bool skip_tabs = false;
  if (m.overlay_position_dropdown) {
    if (in(y, 426, 470) && m.section == 3)
      skip_tabs = true;
    else
      m.overlay_position_dropdown = false;
  }
  // A click in the tab strip but between tabs keeps the section, yet still cancels a binding
  // capture.
  if (!skip_tabs && in(y, 83, 123)) {
    const int lefts[5] = {12, 120, 228, 336, 444};
    for (int i = 0; i < 5; ++i)
      if (in(x, lefts[i], lefts[i] + 104)) m.section = i;
    cancel_capture(m);
    m.game_language_dropdown = false;
    return repaint();
  }
  // The arrow pair spans 416..504; from x 460 on, a click counts as the right arrow.
  const bool forward = x >= 460;
  const bool arrows = in(x, 416, 504);
  if (m.section == 4) {
    if (in(y, 183, 215) && arrows) {
      s.memory_limit_gb = kMemoryChoices[step(index_of(kMemoryChoices, s.memory_limit_gb, 3), 10, forward)];
      return notify();
    }
    if (in(y, 397, 443)) {
      s.low_vram_profile = !s.low_vram_profile;
      return notify();
    }
  }
  if (m.section == 3) {
    if (in(x, 44, 516) && in(y, 426, 470)) {
      m.overlay_position_dropdown = !m.overlay_position_dropdown;
      return repaint();
    }
    bool* toggles[5] = {&s.metrics_enabled, &s.metric_fps, &s.metric_one_percent_low, &s.metric_game_speed,
                        &s.metric_frametime_graph};
    const int tops[5] = {144, 199, 247, 295, 343}, bottoms[5] = {190, 241, 289, 337, 385};
    for (int i = 0; i < 5; ++i)
      if (in(y, tops[i], bottoms[i])) {
        *toggles[i] = !*toggles[i];
        return notify();
      }
  }
  if (m.section == 0) {
    if (arrows && in(y, 183, 215)) {
      // The start is the listed size nearest by summed width and height distance: 1700 x 950 at
      // aspect 0 is 150 from 1600 x 900, so forward picks 1920 x 1080.
      const Size(&sizes)[4] = kResolution[std::clamp(s.aspect_ratio, 0, 2)];
      int nearest = 0, best = -1;
      for (int i = 0; i < 4; ++i) {
        int d = std::abs(sizes[i].w - s.width) + std::abs(sizes[i].h - s.height);
        if (best < 0 || d < best) best = d, nearest = i;
      }
      const Size& next = sizes[step(nearest, 4, forward)];
      s.width = next.w;
      s.height = next.h;
      return notify();
    }
    if (arrows && in(y, 270, 302)) {
      // An unlisted stored value starts from position 0.
      s.internal_resolution = kInternalOrder[step(index_of(kInternalOrder, s.internal_resolution, 0), 10, forward)];
      return notify();
    }
    if (arrows && in(y, 332, 364)) {
      // An unlisted cap starts at 60, so forward gives 90.
      s.frame_cap = kFrameCaps[step(index_of(kFrameCaps, s.frame_cap, 1), 5, forward)];
      return notify();
    }
    if (in(y, 375, 419)) {
      s.fullscreen = !s.fullscreen;
      return notify();
    }
    if (in(y, 430, 474)) {
      s.always_on_top = !s.always_on_top;
      return notify();
    }
  }
  if (m.section == 1) {
    // Pressing on the track jumps the volume there and starts a drag under mouse capture; saving
    // waits for mouse_up.
    if (in(x, 50, 510) && in(y, 206, 230)) {
      m.dragging_volume = true;
      s.volume = volume_at(x);
      Action a = notify(false);
      a.capture_mouse = true;
      return a;
    }
    if (in(y, 272, 320)) {
      s.muted = !s.muted;
      return notify();
    }
    if (in(y, 340, 384)) {
      m.game_language_dropdown = !m.game_language_dropdown;
      return repaint();
    }
  }
  if (m.section == 2) {
    if (in(y, 143, 173) && (in(x, 44, 272) || in(x, 288, 516))) {
      // Choosing a preset drops every custom controller binding.
      s.controller_preset = in(x, 44, 272) ? 0 : 1;
      s.controller_custom_mask = 0;
      return notify();
    }
    if (in(y, 200, 551)) {
      // 22-pixel rows from y 200 give actions 0..15, so y 245 is row 2; the left column captures a
      // key, the right a controller button.
      int row = (y - 200) / 22;
      if (in(x, 155, 327) || in(x, 331, 515)) {
        m.capture_device = in(x, 155, 327) ? 1 : 2;
        m.capture_action = row;
        return repaint();
      }
    }
  }
  // The footer strip closes the panel.
  if (y >= 586) {
    Action a;
    a.close = true;
    return a;
  }
  // A list that closed above still needs its repaint.
  return repaint();
}

Action mouse_move(Menu& m, int x) {
  if (!m.dragging_volume) return {};
  m.state.volume = volume_at(x);
  return notify(false);
}

// A lost capture needs no release; this notify saves the volume the drag left.
Action mouse_up(Menu& m, bool capture_lost) {
  if (!m.dragging_volume) return {};
  m.dragging_volume = false;
  Action a = notify();
  a.release_mouse = !capture_lost;
  return a;
}

Action key_down(Menu& m, int vk, bool repeat, bool system) {
  if (m.capture_device == 1 && m.capture_action >= 0 && m.capture_action < 16) {
    if (system) {
      if (vk < 0 || vk > 255) return {};
      m.state.keyboard[m.capture_action] = vk;
      cancel_capture(m);
      return notify();
    }
    if (vk == kVkEscape) {
      cancel_capture(m);
      return repaint();
    }
    if (vk >= 0 && vk < 256 && !repeat) {
      m.state.keyboard[m.capture_action] = vk;
      cancel_capture(m);
      return notify();
    }
    return {};
  }
  if (!system && (vk == kVkF1 || vk == kVkEscape)) {
    Action a;
    a.close = true;
    return a;
  }
  return {};
}

// Binds only during a controller capture; the action's mask bit makes physical_for show this input
// instead of the preset's, so action 3 sets the bit of value 8.
Action controller_button(Menu& m, int physical) {
  if (m.capture_device != 2 || m.capture_action < 0 || m.capture_action > 15 || physical < 0 || physical > 15)
    return {};
  m.state.controller[m.capture_action] = physical;
  m.state.controller_custom_mask |= 1u << m.capture_action;
  cancel_capture(m);
  return notify();
}

void reset_on_close(Menu& m) {
  m.language_dropdown = m.game_language_dropdown = m.overlay_position_dropdown = false;
  cancel_capture(m);
}

// j must be 0..15 for both the shift and the preset table.
int physical_for(const PcMenuState& s, int j) {
  if (s.controller_custom_mask & (1u << j)) return s.controller[j];
  return kPresets[s.controller_preset > 0 ? 1 : 0][j];
}

std::string keyboard_text(const Menu& m, int j) {
  if (m.capture_device == 1 && m.capture_action == j) return "Press a key... (Esc cancels)";
  int vk = m.state.keyboard[j];
  if (vk <= 0) return "Unbound";
  const char* name = overlay_key_name(vk);
  // A missing or empty name, or one starting "VK ", is shown as "Key" followed by the number.
  if (name && name[0] && std::string(name).rfind("VK ", 0) != 0) return name;
  char text[32];
  std::snprintf(text, sizeof text, "Key %d", vk);
  return text;
}

std::string controller_text(const Menu& m, int j) {
  if (m.capture_device == 2 && m.capture_action == j) return "Press a button...";
  int p = physical_for(m.state, j);
  // A damaged settings file may hold any number: only 0..15 name an input.
  return p >= 0 && p <= 15 ? kPhysicalNames[p] : "Unbound";
}

}  // namespace nx::plat::qs
