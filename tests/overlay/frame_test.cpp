// A headless Dear ImGui context driven with synthetic events: option rows, the input
// trickle, key capture and the release of held input when the menu closes.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "overlay/imgui_compat.h"
#include "overlay/option_rows.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_vk.h"
#include "platform/os/plat.h"
#include "tests/support/headless_frame.h"

namespace nx::overlay {
namespace {

constexpr int kVkReturn = 0x0D, kVkLeft = 0x25, kVkDown = 0x28;

// One frame of a page with three rows; `page` draws them between begin and end.
void frame(const std::function<void()>& page) {
  nx::test::begin_headless_window("##page", 0, true);
  rows::begin("##test", 720);
  page();
  rows::end();
  ImGui::End();
  ImGui::Render();
}

// Four frames: enough for a key pressed and released to take effect.
void frames() {
  for (int i = 0; i < 4; ++i) build_frame(1280, 720);
}

// The menu closed for a frame, then opened and drawn for a few.
void open_afresh() {
  close_menu("test");
  build_frame(1280, 720);
  toggle();
  frames();
}

// A key pressed and released in the menu, and the frames it takes to act.
void tap_frames(int vk, Key key) {
  key_event(vk, key, true);
  key_event(vk, key, false);
  frames();
}

void tap(int vk) {
  compat::queue_key(vk, true);
  compat::queue_key(vk, false);
}

struct Page {
  int a = 1, b = 0;
  bool on = false;
  bool a_focused = false;
  static constexpr const char* kOptions[3] = {"One", "Two", "Three"};
  void draw() {
    rows::choice("First", &a, kOptions, 3, 0, "first row", true);
    a_focused = compat::item_focused();
    rows::choice("Second", &b, kOptions, 3, 0, "second row", false);
    rows::toggle("Third", &on, false, nullptr);
  }
};

TEST(OverlayRows, PressAndReleaseInOneFrameStillActivate) {
  Page p;
  rows::focus_first();
  for (int i = 0; i < 3; ++i) frame([&] { p.draw(); });
  ASSERT_TRUE(p.a_focused);
  tap(kVkReturn);
  for (int i = 0; i < 4; ++i) frame([&] { p.draw(); });
  EXPECT_EQ(p.a, 2) << "activation steps forward once";
  EXPECT_EQ(compat::presses_waiting(), 0);
}

TEST(OverlayRows, LeftChangesTheRowAndFocusStays) {
  Page p;
  rows::focus_first();
  for (int i = 0; i < 3; ++i) frame([&] { p.draw(); });
  tap(kVkLeft);
  for (int i = 0; i < 4; ++i) frame([&] { p.draw(); });
  EXPECT_EQ(p.a, 0);
  EXPECT_TRUE(p.a_focused) << "the row owns Left: navigation did not move";
  tap(kVkLeft);
  for (int i = 0; i < 4; ++i) frame([&] { p.draw(); });
  EXPECT_EQ(p.a, 2) << "wraps";
  // Down moves on to the next row, which does not wrap.
  tap(kVkDown);
  for (int i = 0; i < 4; ++i) frame([&] { p.draw(); });
  EXPECT_FALSE(p.a_focused);
  tap(kVkLeft);
  for (int i = 0; i < 4; ++i) frame([&] { p.draw(); });
  EXPECT_EQ(p.b, 0) << "no wrap at the first option";
  EXPECT_EQ(p.a, 2);
}

TEST(OverlayRows, DisabledRowsAndEmptyChoicesChangeNothing) {
  int value = 200, index = 7, none = 0;
  bool any = false;
  rows::focus_first();
  for (int i = 0; i < 3; ++i)
    frame([&] {
      rows::disable_next();
      any |= rows::integer("Volume##v", &value, 0, 200, 5, 100, "%d%%", "disabled");
      any |= rows::choice("Nothing", &none, nullptr, 0, 0, nullptr, true);
    });
  tap(kVkReturn);
  tap(kVkLeft);
  for (int i = 0; i < 6; ++i)
    frame([&] {
      rows::disable_next();
      any |= rows::integer("Volume##v", &value, 0, 200, 5, 100, "%d%%", "disabled");
      any |= rows::choice("Nothing", &none, nullptr, 0, 0, nullptr, true);
    });
  EXPECT_FALSE(any);
  EXPECT_EQ(value, 200);
  EXPECT_STREQ(rows::shown_description(), "disabled") << "a disabled row still shows its description";
  // An index outside the list shows option 0 and steps from it.
  static const char* const kTwo[2] = {"A", "B"};
  rows::focus_first();
  for (int i = 0; i < 3; ++i) frame([&] { rows::choice("Out", &index, kTwo, 2, 0, nullptr, false); });
  tap(kVkReturn);
  for (int i = 0; i < 4; ++i) frame([&] { rows::choice("Out", &index, kTwo, 2, 0, nullptr, false); });
  EXPECT_EQ(index, 1);
}

TEST(OverlayRows, IntegerActivationCyclesAndRightStopsAtTheTop) {
  int value = 200;
  rows::focus_first();
  auto page = [&] { rows::integer("Volume", &value, 0, 200, 5, 100, "%d%%", nullptr); };
  for (int i = 0; i < 3; ++i) frame(page);
  tap(0x27);
  for (int i = 0; i < 4; ++i) frame(page);
  EXPECT_EQ(value, 200);
  tap(kVkReturn);
  for (int i = 0; i < 4; ++i) frame(page);
  EXPECT_EQ(value, 0);
}

Settings g_reported;
int g_reports = 0;

TEST(OverlayFrame, KeyCaptureStoresTheKeyEscapeCancelsUnnamedIsIgnored) {
  ensure_context();
  Host host;
  host.changed = [](const Settings& s, bool) {
    g_reported = s;
    ++g_reports;
  };
  Settings given;
  given.keyboard[3] = 75;
  init(host, given);
  toggle();
  ASSERT_TRUE(is_open());
  build_frame(1280, 720);
  capture_slot() = 3;
  key_event(0, kKeyNone, true);  // an unnamed scancode
  build_frame(1280, 720);
  EXPECT_EQ(capture_slot(), 3);
  key_event(0x41, kKeyNone, true);
  key_event(0x41, kKeyNone, false);
  build_frame(1280, 720);
  EXPECT_EQ(capture_slot(), -1);
  EXPECT_EQ(live_settings().keyboard[3], 0x41);
  EXPECT_EQ(g_reports, 1);
  EXPECT_EQ(g_reported.keyboard[3], 0x41);
  capture_slot() = 5;
  key_event(0x1B, kKeyEscape, true);
  build_frame(1280, 720);
  EXPECT_EQ(capture_slot(), -1);
  EXPECT_EQ(live_settings().keyboard[5], given.keyboard[5]);
  EXPECT_TRUE(is_open()) << "Escape cancelled the wait, not the menu";
  key_event(0x1B, kKeyEscape, false);
  key_event(0x1B, kKeyEscape, true);
  // The press follows the release into the library a frame later.
  for (int i = 0; i < 4 && is_open(); ++i) build_frame(1280, 720);
  EXPECT_FALSE(is_open());
  EXPECT_EQ(g_reports, 1);
}

// Releases are not queued once the menu is closed: the frame lets go of held input.
TEST(OverlayFrame, ClosingTheMenuReleasesHeldKeysAndButtons) {
  ensure_context();
  close_menu("test");
  toggle();
  // Space: a key the library reads (a letter alone would not reach it).
  key_event(0x20, kKeySpace, true);
  mouse_button(0, true);
  build_frame(1280, 720);
  EXPECT_TRUE(ImGui::GetIO().KeysDown[0x20]);
  EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);
  close_menu("test");
  key_event(0x20, kKeySpace, false);  // dropped: the menu is closed
  build_frame(1280, 720);
  EXPECT_FALSE(ImGui::GetIO().KeysDown[0x20]);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

// Typed letters nothing reads never hold up the keys after them: a flood of them is
// replayed in the frame it arrives in, and the Down behind it reaches the library there.
TEST(OverlayFrame, AFloodOfTypingHoldsUpNoKey) {
  ensure_context();
  close_menu("test");
  toggle();
  build_frame(1280, 720);
  for (int i = 0; i < 300; ++i) {
    key_event('K', kKeyNone, true);
    text_input('k');
    key_event('K', kKeyNone, false);
  }
  key_event(0x28, kKeyDown, true);
  build_frame(1280, 720);
  EXPECT_TRUE(ImGui::GetIO().KeysDown[0x28]);
  EXPECT_FALSE(ImGui::GetIO().KeysDown['K']);
  EXPECT_EQ(compat::presses_waiting(), 0);
  key_event(0x28, kKeyDown, false);
  build_frame(1280, 720);
  close_menu("test");
  build_frame(1280, 720);
}

// A press held over two slow frames (a loaded machine, a software renderer) moves the
// focus one row, as it does at full speed: one Up brings it back.
TEST(OverlayFrame, APressHeldOverTwoSlowFramesMovesOnce) {
  ensure_context();
  close_menu("test");
  toggle();
  for (int i = 0; i < 4; ++i) build_frame(1280, 720);
  const ImGuiID start = GImGui->NavId;
  ASSERT_NE(start, 0u);
  key_event(0x28, kKeyDown, true);
  build_frame(1280, 720);
  plat::sleep_ns(300'000'000);
  build_frame(1280, 720);
  key_event(0x28, kKeyDown, false);
  build_frame(1280, 720);
  EXPECT_NE(GImGui->NavId, start);
  key_event(0x26, kKeyUp, true);
  build_frame(1280, 720);
  key_event(0x26, kKeyUp, false);
  for (int i = 0; i < 2; ++i) build_frame(1280, 720);
  EXPECT_EQ(GImGui->NavId, start) << "Down moved more than one row";
  close_menu("test");
  build_frame(1280, 720);
}

// The focused row's place in its page follows the keys (the menu's log line tells a
// walk through the rows where it went): none on a header, then each Down and Up a row.
TEST(OverlayFrame, FocusedRowIndexFollowsTheKeys) {
  ensure_context();
  open_afresh();
  // Up until the focus is on a header, whichever row the last test left it on.
  for (int i = 0; i < 40 && rows::focused_index() >= 0; ++i) tap_frames(0x26, kKeyUp);
  ASSERT_EQ(rows::focused_index(), -1);
  tap_frames(0x28, kKeyDown);
  EXPECT_EQ(rows::focused_index(), 0);
  for (int i = 0; i < 3; ++i) tap_frames(0x28, kKeyDown);
  EXPECT_EQ(rows::focused_index(), 3);
  tap_frames(0x26, kKeyUp);
  EXPECT_EQ(rows::focused_index(), 2);
  close_menu("test");
  build_frame(1280, 720);
}

// Closed and opened again before the next frame (two quick toggles on a slow machine),
// the menu keeps its focused row and says again which it is: a walk through the rows
// reads where it starts from the lines after the last "menu opened".
TEST(OverlayFrame, AMenuClosedAndOpenedBetweenTwoFramesLogsItsRowAgain) {
  ensure_context();
  open_afresh();
  for (int i = 0; i < 3 && rows::focused_index() < 1; ++i) tap_frames(0x28, kKeyDown);
  const int row = rows::focused_index();
  ASSERT_GE(row, 1);
  testing::internal::CaptureStderr();
  close_menu("test");
  toggle();
  frames();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows::focused_index(), row);
  const size_t opened = said.find("overlay: menu opened");
  ASSERT_NE(opened, std::string::npos) << said;
  EXPECT_NE(said.find("overlay: row " + std::to_string(row), opened), std::string::npos) << said;
  close_menu("test");
  build_frame(1280, 720);
}

// Keys sent before the menu closed die with it, even when it opens again before the
// next frame: a Down sent then moves nothing there (a Return would start a key capture
// on a keyboard row).
TEST(OverlayFrame, KeysSentBeforeACloseDoNothingInTheMenuOpenedAgain) {
  ensure_context();
  open_afresh();
  const ImGuiID start = GImGui->NavId;
  ASSERT_NE(start, 0u);
  key_event(0x28, kKeyDown, true);
  key_event(0x28, kKeyDown, false);
  close_menu("test");
  toggle();
  frames();
  EXPECT_EQ(GImGui->NavId, start) << "the Down sent before the close moved the focus";
  close_menu("test");
  build_frame(1280, 720);
}

TEST(OverlayFrame, PreparationStatusLines) {
  char out[160];
  struct Case {
    u64 done, total;
    bool visible;
    double elapsed;
    const char* want;
  } cases[] = {
      {0, 0, true, 10, "0 / 0   10%"},
      {10, 100, true, 2, "10 / 100   10%"},
      {1, 100, true, 10, "1 / 100   10%"},
      {10, 100, true, 11.11, "10 / 100   10%   about 2 min left"},
      {50, 100, true, 44, "50 / 100   10%   less than 50 s left"},
      {50, 100, true, 3.1, "50 / 100   10%   less than 10 s left"},
      {50, 100, false, 44, "50 / 100   10%"},
  };
  for (const Case& c : cases) {
    progress_status(out, sizeof out, c.done, c.total, 10, c.visible, c.elapsed);
    EXPECT_STREQ(out, c.want);
  }
}

}  // namespace
}  // namespace nx::overlay
