// The Quick Settings window's hit tests, steps and captures, without a window.
#include <gtest/gtest.h>

#include "platform/os/panels/quick_settings_model.h"
#include "platform/os/panels/quick_settings_text.h"

namespace nx::plat::qs {
namespace {

// Only the tab is set; the state and every flag keep their defaults.
Menu on_tab(int section) {
  Menu m;
  m.section = section;
  return m;
}

// A click on the left (<) or right (>) arrow of the row at top t.
Action arrow(Menu& m, int t, bool forward) { return click(m, forward ? 480 : 430, t + 10); }

// Each case clicks an arrow on the row whose top is 183 and expects a notified, saved size; the
// cases show the list wrapping at both ends (1280x720 back gives 2560x1440), and an aspect of -3
// stepping as aspect 0 does.
TEST(QuickSettingsSteps, WindowSizeTakesTheNearestThenSteps) {
  struct Case {
    int aspect, w, h;
    bool forward;
    int to_w, to_h;
  } cases[] = {
      {0, 2000, 1000, true, 2560, 1440}, {0, 2000, 1000, false, 1600, 900}, {0, 2560, 1440, true, 1280, 720},
      {0, 1280, 720, false, 2560, 1440}, {1, 2560, 1080, true, 3440, 1440}, {7, 5120, 1440, true, 2560, 720},
      {-3, 1600, 900, true, 1920, 1080},
  };
  for (const Case& c : cases) {
    Menu m = on_tab(0);
    m.state.aspect_ratio = c.aspect;
    m.state.width = c.w;
    m.state.height = c.h;
    // arrow clicks x 480 forward or x 430 back, at y 193.
    Action a = arrow(m, 183, c.forward);
    EXPECT_TRUE(a.notify && a.save);
    EXPECT_EQ(m.state.width, c.to_w) << c.w << "x" << c.h;
    EXPECT_EQ(m.state.height, c.to_h) << c.w << "x" << c.h;
  }
}

TEST(QuickSettingsSteps, ChoicesWrapAndUnknownValuesStartFromTheirDefault) {
  struct Case {
    int section, row;
    // A pointer to member lets one table drive three fields through the same arrow click.
    int PcMenuState::*field;
    int from;
    bool forward;
    int to;
  } cases[] = {
      {0, 270, &PcMenuState::internal_resolution, 6, true, 0},
      {0, 270, &PcMenuState::internal_resolution, 0, false, 6},
      {0, 270, &PcMenuState::internal_resolution, 0, true, 9},
      {0, 270, &PcMenuState::internal_resolution, 42, true, 9},
      {0, 332, &PcMenuState::frame_cap, 144, true, 30},
      {0, 332, &PcMenuState::frame_cap, 75, true, 90},
      {0, 332, &PcMenuState::frame_cap, 30, false, 144},
      {4, 183, &PcMenuState::memory_limit_gb, 32, true, 2},
      {4, 183, &PcMenuState::memory_limit_gb, 2, false, 32},
      {4, 183, &PcMenuState::memory_limit_gb, 7, true, 10},
  };
  for (const Case& c : cases) {
    Menu m = on_tab(c.section);
    // State is read and written through the member pointer, so each case touches only its own
    // field.
    m.state.*c.field = c.from;
    EXPECT_TRUE(arrow(m, c.row, c.forward).notify);
    // Unknown values step as a default would: internal resolution 42 goes forward to 9, just as 0
    // does; frame cap 75 gives 90 and memory 7 gives 10.
    EXPECT_EQ(m.state.*c.field, c.to) << c.from << (c.forward ? " >" : " <");
  }
}

TEST(QuickSettingsSteps, VolumeDragClampsAndSavesOnlyAtTheEnd) {
  Menu m = on_tab(1);
  // The press at x 58 already sets the volume (0 there) and captures the mouse, but does not save.
  Action down = click(m, 58, 218);
  EXPECT_TRUE(down.capture_mouse && down.notify && !down.save);
  EXPECT_EQ(m.state.volume, 0);
  // x 900 lies far past the track, and the volume clamps to 200.
  Action move = mouse_move(m, 900);
  EXPECT_TRUE(move.notify && !move.save);
  EXPECT_EQ(m.state.volume, 200);
  mouse_move(m, 280);
  EXPECT_EQ(m.state.volume, 100);
  // The drag saves only here, on release; false means capture was still held, so it is released.
  Action up = mouse_up(m, false);
  EXPECT_TRUE(up.notify && up.save && up.release_mouse);
  EXPECT_FALSE(m.dragging_volume);
  // Once dragging stops, a move changes nothing.
  EXPECT_FALSE(mouse_move(m, 60).notify) << "no longer dragging";
  click(m, 300, 218);
  // true tells mouse_up the capture is already lost, so no release is asked for.
  EXPECT_FALSE(mouse_up(m, true).release_mouse) << "capture already lost";
}

TEST(QuickSettingsCapture, KeysAreBoundEscCancelsAndF1IsAKeyLikeAnyOther) {
  Menu m = on_tab(2);
  // Keyboard rows are 22 px high from y 200; x 200 falls in the keyboard box, and capture device 1
  // is the keyboard.
  EXPECT_TRUE(click(m, 200, 200 + 22 * 3 + 5).repaint);  // row 3, keyboard box
  EXPECT_EQ(m.capture_device, 1);
  EXPECT_EQ(m.capture_action, 3);
  EXPECT_EQ(keyboard_text(m, 3), "Press a key... (Esc cancels)");
  Action f1 = key_down(m, kVkF1, false, false);
  // During a capture F1 is bound like any key, the capture ends and the window stays open.
  EXPECT_TRUE(f1.notify && f1.save && !f1.close);
  EXPECT_EQ(m.state.keyboard[3], kVkF1);
  EXPECT_EQ(m.capture_device, 0);

  click(m, 200, 200 + 22 * 5 + 5);
  Action esc = key_down(m, kVkEscape, false, false);
  EXPECT_FALSE(esc.notify);
  // Esc cancels: the binding keeps its default and nothing is notified.
  EXPECT_EQ(m.state.keyboard[5], PcMenuState{}.keyboard[5]);
  EXPECT_EQ(m.capture_device, 0);

  click(m, 200, 200 + 22 * 5 + 5);
  // Auto-repeats are dropped and code 300 is refused, both leaving the capture open for Alt to be
  // taken as a system key.
  EXPECT_FALSE(key_down(m, 65, true, false).notify) << "auto-repeat";
  EXPECT_FALSE(key_down(m, 300, false, false).notify);
  EXPECT_TRUE(key_down(m, 18, false, true).notify) << "Alt, a system key";
  EXPECT_EQ(m.state.keyboard[5], 18);
  // With no capture left, F1 and Esc both close the window.
  EXPECT_TRUE(key_down(m, kVkF1, false, false).close) << "without a capture F1 closes";
  EXPECT_TRUE(key_down(m, kVkEscape, false, false).close);
}

TEST(QuickSettingsCapture, ControllerButtonsAreBoundAndPresetsDiscardThem) {
  Menu m = on_tab(2);
  EXPECT_EQ(controller_text(m, 0), "A / Cross");
  // x 400 falls in the controller box of row 0; capture device 2 is the controller.
  click(m, 400, 200 + 22 * 0 + 3);
  EXPECT_EQ(m.capture_device, 2);
  EXPECT_EQ(controller_text(m, 0), "Press a button...");
  // Button 16 is refused and the capture waits; button 7 is bound and sets bit 0 of the custom
  // mask.
  EXPECT_FALSE(controller_button(m, 16).notify);
  EXPECT_TRUE(controller_button(m, 7).notify);
  EXPECT_EQ(m.state.controller[0], 7);
  EXPECT_EQ(m.state.controller_custom_mask, 1u);
  EXPECT_EQ(controller_text(m, 0), "RT / R2");
  EXPECT_FALSE(controller_button(m, 3).notify) << "no capture";

  // Picking a preset clears every custom bit, so the texts follow the preset's own buttons again.
  EXPECT_TRUE(click(m, 300, 150).notify);  // A on the right
  EXPECT_EQ(m.state.controller_preset, 1);
  EXPECT_EQ(m.state.controller_custom_mask, 0u);
  EXPECT_EQ(controller_text(m, 0), "B / Circle");
  EXPECT_EQ(controller_text(m, 2), "Y / Triangle");
  m.state.controller_custom_mask = 3;
  m.state.controller[0] = 99;
  m.state.controller[1] = -4;
  // With the custom bits set, out-of-range values such as 99 and -4 read "Unbound", as does
  // keyboard code 0.
  EXPECT_EQ(controller_text(m, 0), "Unbound");
  EXPECT_EQ(controller_text(m, 1), "Unbound");
  m.state.keyboard[4] = 0;
  EXPECT_EQ(keyboard_text(m, 4), "Unbound");
}

TEST(QuickSettingsClicks, ListsTabsAndTheFooterInTheirOrder) {
  Menu m = on_tab(3);
  m.state.overlay_position = 0;
  EXPECT_TRUE(click(m, 100, 440).repaint);
  EXPECT_TRUE(m.overlay_position_dropdown);
  // Overlay list rows are 27 px high from y 472; y 527 picks row 2 and closes the list.
  EXPECT_TRUE(click(m, 100, 472 + 27 * 2 + 1).notify);
  EXPECT_EQ(m.state.overlay_position, 2);
  EXPECT_FALSE(m.overlay_position_dropdown);

  // The language list over any tab; a click below it closes it and goes on.
  EXPECT_TRUE(click(m, 400, 40).repaint);
  EXPECT_TRUE(m.language_dropdown);
  // Language list rows are 27 px high from y 68.
  EXPECT_TRUE(click(m, 400, 68 + 27 * 7).notify);
  EXPECT_EQ(m.state.language, 7);
  click(m, 400, 40);
  bool fps = m.state.metric_fps;
  EXPECT_TRUE(click(m, 400, 200).notify) << "y 200 lies under the list's column but above its end";
  // The click picks row (200 - 68) / 27 = 132 / 27 = 4 and does not fall through to the tab.
  EXPECT_EQ(m.state.language, (200 - 68) / 27);
  click(m, 400, 40);
  Action footer = click(m, 400, 590);
  EXPECT_TRUE(footer.close) << "the footer closes, the list open or not";
  EXPECT_FALSE(m.language_dropdown);
  // The footer click, taken with the list open, must not also flip the FPS toggle under it.
  EXPECT_EQ(m.state.metric_fps, fps);

  Menu audio = on_tab(1);
  click(audio, 100, 350);
  EXPECT_TRUE(audio.game_language_dropdown);
  // The game language list has rows 20 px high from y 386.
  EXPECT_TRUE(click(audio, 100, 386 + 20 * 11 + 3).notify);
  EXPECT_EQ(audio.state.game_language, 11);

  Menu tabs = on_tab(2);
  click(tabs, 200, 210);
  EXPECT_EQ(tabs.capture_device, 1);
  EXPECT_TRUE(click(tabs, 118, 100).repaint) << "between two tabs";
  EXPECT_EQ(tabs.section, 2);
  EXPECT_EQ(tabs.capture_device, 0) << "a click on the tab row cancels the capture";
  // The tab row is hit at y 90, and each x picks the tab it falls in.
  for (auto [x, section] : {std::pair{12, 0}, {224, 1}, {300, 2}, {440, 3}, {548, 4}}) {
    click(tabs, x, 90);
    EXPECT_EQ(tabs.section, section) << x;
  }
  for (int s = 0; s < 5; ++s) {
    Menu f = on_tab(s);
    // The footer at y 600 closes on every tab.
    EXPECT_TRUE(click(f, 280, 600).close) << s;
  }
}

TEST(QuickSettingsClicks, TogglesByRow) {
  Menu m = on_tab(3);
  // Each click flips the flag on its row, checked after both clicks.
  click(m, 30, 150);
  click(m, 30, 260);
  EXPECT_TRUE(m.state.metrics_enabled);
  EXPECT_FALSE(m.state.metric_one_percent_low);
  Menu v = on_tab(0);
  click(v, 100, 380);
  click(v, 100, 440);
  EXPECT_TRUE(v.state.fullscreen);
  EXPECT_TRUE(v.state.always_on_top);
  Menu a = on_tab(1);
  click(a, 100, 300);
  EXPECT_TRUE(a.state.muted);
  Menu s = on_tab(4);
  click(s, 20, 420);
  EXPECT_TRUE(s.state.low_vram_profile);
}

TEST(QuickSettingsLanguage, ClampedForTextsAndOnOpen) {
  Menu m;
  m.state.language = 40;
  // language clamps to 0..12 for picking texts without changing the stored value.
  EXPECT_EQ(language(m), 12);
  m.state.language = -2;
  EXPECT_EQ(language(m), 0);
  PcMenuState s;
  s.language = 99;
  s.game_language = 12;
  s.controller_preset = 5;
  s.overlay_position = -1;
  // clamp_on_open writes its clamps into the state: game language to at most 11, preset to at most
  // 1 and overlay position to at least 0.
  clamp_on_open(s);
  EXPECT_EQ(s.language, 12);
  EXPECT_EQ(s.game_language, 11);
  EXPECT_EQ(s.controller_preset, 1);
  EXPECT_EQ(s.overlay_position, 0);
}

}  // namespace
}  // namespace nx::plat::qs
