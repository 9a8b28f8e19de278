// The Quick Settings menu alone in a headless Dear ImGui frame, driven by keys as a
// user would, and the whole overlay frame driven by keys and the pad: the harness the
// overlay's menu tests share.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "overlay/imgui_compat.h"
#include "overlay/menu.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_vk.h"
#include "platform/os/input/input.h"
#include "tests/support/headless_frame.h"

namespace nx::overlay::test {

struct MenuDriver {
  static constexpr int kVkDown = 0x28;

  Host host;
  int capture = -1;
  bool first = true;

  // `changed` is handed every change the menu makes.
  MenuDriver(const Settings& given, void (*changed)(const Settings&, bool save), bool window_size,
             bool on_top) {
    host.changed = changed;
    host.window_size_available = window_size;
    host.on_top_available = on_top;
    init(host, given);
    std::vector<Event> events;
    take_frame_inputs(events);  // takes the settings given to init
  }
  Settings& s() { return live_settings(); }
  // One frame `dt` seconds after the last; returns the tab shown.
  int frame(int request = -1, float dt = 1.f / 60) {
    nx::test::new_headless_frame(dt, true);
    bool keep = true;
    MenuContext c;
    c.settings = &live_settings();
    c.host = &host;
    c.capture = &capture;
    c.tab = request;
    c.keep_open = &keep;
    c.just_opened = first;
    c.height = 720;
    c.reveal = 1;
    first = false;
    draw_menu(c);
    ImGui::Render();
    return c.tab;
  }
  // Opens `tab` with its first row focused, then moves down `rows` rows.
  void focus(int tab, int rows) {
    // A request for the tab already shown moves no focus: pass by another tab first.
    frame(tab == 0 ? 1 : 0);
    for (int i = 0; i < 3; ++i) frame();
    frame(tab);
    for (int i = 0; i < 3; ++i) frame();
    for (int i = 0; i < rows; ++i) tap(kVkDown);
  }
  void tap(int vk, float dt = 1.f / 60) {
    compat::queue_key(vk, true);
    compat::queue_key(vk, false);
    for (int i = 0; i < 4; ++i) frame(-1, dt);
  }
};

// The whole overlay frame, as the game's window draws it: at least six frames, and more
// while presses wait to be taken.
inline void settle_frames() {
  for (int i = 0; i < 6 || compat::presses_waiting() > 0; ++i) build_frame(1280, 720);
}

// The pad's `buttons` pressed for settled frames, then released.
inline void press_pad(std::uint64_t buttons) {
  plat::PadState pad;
  pad.buttons = buttons;
  filter_pad(pad);
  settle_frames();
  pad.buttons = 0;
  filter_pad(pad);
  settle_frames();
}

}  // namespace nx::overlay::test
