// The overlay's shared state: settings exchange, the input queue, the pad filter, the
// interval ring and the window-size and binding rules.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "platform/os/input/input.h"

namespace nx::overlay {
namespace {

// Button masks for PadState::buttons, used by the chord and tab tests.
constexpr u64 kPlus = 1ull << 10, kMinus = 1ull << 11, kL = 1ull << 6, kR = 1ull << 7;

// The menu state is shared by every test in this file, so most tests begin and end by closing the
// menu.
void closed() { close_menu("test"); }

// Feeds one pad sample with only buttons set; filter_pad may zero it, but this copy is dropped, so
// only the overlay's reaction is observed.
void read(u64 buttons) {
  plat::PadState p;
  p.buttons = buttons;
  filter_pad(p);
}

// take_frame_inputs is the per-frame step: it hands over the queued events and, as the first test
// shows, also adopts the settings given to init.
std::vector<Event> drain() {
  std::vector<Event> events;
  take_frame_inputs(events);
  return events;
}

// Relies on running before anything in this process calls init or sync, so live_settings still
// holds the built-in values.
TEST(OverlayState, StartsWithPreInitValuesUntilTheFirstSettingsArrive) {
  const Settings& s = live_settings();
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 720);
  EXPECT_EQ(s.controller_preset, 1);
  EXPECT_EQ(s.keyboard[0], 0);
  EXPECT_EQ(s.vsync, 1);
  EXPECT_EQ(s.frame_cap, 60);
  EXPECT_FALSE(s.metrics_enabled);

  // Static so the captureless callback, which cannot capture locals, can record what it was given.
  static int calls = 0;
  static Settings seen;
  static bool saved = false;
  Host host;
  host.changed = [](const Settings& s, bool save) {
    ++calls;
    seen = s;
    saved = save;
  };
  Settings given;
  given.language = 20;
  given.aspect_ratio = -3;
  given.width = 1600;
  given.height = 900;
  init(host, given);
  EXPECT_EQ(live_settings().width, 1280) << "taken only at the next frame";
  // The frame step adopts the pending settings.
  drain();
  EXPECT_EQ(live_settings().width, 1600);
  // Out-of-range values are corrected as they are adopted: language 20 reads back as 12 and aspect
  // -3 as 0.
  EXPECT_EQ(menu_language(), 12);
  EXPECT_EQ(aspect_ratio(), 0);
  // Changing the aspect reports to the host once, asks for a save and widens the window for the
  // new aspect: 900 high at aspect 2 gives 900 * 32 / 9 = 3200 wide, as in the window-size cases.
  set_aspect_ratio(2);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(saved);
  EXPECT_EQ(seen.width, 3200);
  EXPECT_EQ(seen.height, 900);
  EXPECT_EQ(seen.aspect_ratio, 2);
}

TEST(OverlayState, QueuesInputOnlyWhileTakingItAndHoldsAtMost4096) {
  closed();
  // Start from an empty queue so events from earlier tests don't count.
  drain();
  // Input that arrives while the menu is closed is dropped, not kept for later.
  key_event(65, kKeyNone, true);
  mouse_move(1, 2);
  EXPECT_TRUE(drain().empty());
  toggle();
  ASSERT_TRUE(is_open());
  // One event past the limit: the first 4096 are kept and the newest is dropped, which is why the
  // second one kept is 'b', not 'c'.
  for (int i = 0; i < kMaxEvents + 1; ++i) text_input(unsigned('a' + i % 26));
  const std::vector<Event> got = drain();
  ASSERT_EQ(got.size(), size_t(kMaxEvents));
  EXPECT_EQ(got[0].type, Event::kText);
  EXPECT_EQ(got[1].character, unsigned('b'));
  closed();
}

TEST(OverlayState, PlusMinusChordTogglesOnceAndHidesThePad) {
  closed();
  // Release first, so the chord below is a fresh press rather than a held one.
  read(0);
  plat::PadState p;
  // The chord plus another button and a stick value: on the press the whole sample, stick
  // included, is zeroed so the game sees an empty pad.
  p.buttons = kPlus | kMinus | 1;
  p.lx = 500;
  filter_pad(p);
  EXPECT_TRUE(is_open());
  EXPECT_EQ(p, plat::PadState{});
  read(kPlus | kMinus);
  EXPECT_TRUE(is_open()) << "held, not pressed again";
  // Releasing Minus while Plus stays down re-arms the chord, so the next read counts as a new
  // press.
  read(kPlus);
  read(kPlus | kMinus);
  EXPECT_FALSE(is_open()) << "pressing Minus again closes";
  p = {};
  p.buttons = kPlus | kMinus;
  filter_pad(p);  // still held: no toggle, but the game sees nothing
  EXPECT_FALSE(is_open());
  EXPECT_EQ(p.buttons, 0u);
  p = {};
  p.buttons = 1;
  filter_pad(p);
  EXPECT_EQ(p.buttons, 1u) << "closed and no chord: the game has the pad";
  EXPECT_EQ(pad_buttons(), 1u);
}

TEST(OverlayState, ShoulderButtonsAskForTheNeighbouringTabWhileOpen) {
  closed();
  read(0);
  // Shoulder presses ask for tabs only while the menu is open.
  toggle();
  set_shown_tab(0);
  // L from tab 0 wraps round to tab 4, and R from tab 4 wraps back to 0.
  read(kL);
  EXPECT_EQ(take_tab_request(), 4);
  set_shown_tab(4);
  // Release between presses so that each shoulder press is a new one.
  read(0);
  read(kR);
  EXPECT_EQ(take_tab_request(), 0);
  read(0);
  read(kL | kR);
  EXPECT_EQ(take_tab_request(), 0) << "R wins";
  // A request is handed over once; with none pending the answer is -1.
  EXPECT_EQ(take_tab_request(), -1);
  closed();
  // Restores the shown tab that the other tests start from.
  set_shown_tab(0);
}

// The pad is read on any guest thread: two readers of one press toggle once.
TEST(OverlayState, TwoReadersOfOneChordToggleOnce) {
  closed();
  read(0);
  // In each round both threads spin until both have arrived and then read the same chord at nearly
  // the same moment; only one of them may count it as a press, so the open state flips exactly
  // once.
  for (int round = 0; round < 200; ++round) {
    const bool before = is_open();
    std::atomic<int> ready{0};
    auto reader = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      read(kPlus | kMinus);
    };
    std::thread a(reader), b(reader);
    a.join();
    b.join();
    ASSERT_NE(is_open(), before) << "round " << round;
    // Release so the next round's chord is a new press.
    read(0);
  }
  closed();
}

TEST(OverlayState, PresentedKeepsIntervalsOfTheRing) {
  float ms[kIntervalRing];
  presented(1'000'000'000);  // the first call only remembers
  presented(1'000'000'000);  // no advance
  presented(1'020'000'000);
  presented(12'000'000'000);  // 10 s or more: skipped
  presented(12'016'000'000);
  // Only the 20 ms and 16 ms gaps are kept: the repeated timestamp and the 10.98 s gap add
  // nothing.
  ASSERT_EQ(copy_intervals(ms), 2);
  EXPECT_FLOAT_EQ(ms[0], 20.f);
  EXPECT_FLOAT_EQ(ms[1], 16.f);
  u64 t = 12'016'000'000;
  // Intervals of 10 ms plus i microseconds for i from 0 to 309; the oldest kept is i = 10 (10.010
  // ms) and the newest i = 309 (10.309 ms), so the ring holds 300.
  for (int i = 0; i < 310; ++i) presented(t += 10'000'000 + u64(i) * 1000);
  ASSERT_EQ(copy_intervals(ms), kIntervalRing);
  EXPECT_NEAR(ms[kIntervalRing - 1], 10.309f, 1e-3) << "newest last";
  EXPECT_NEAR(ms[0], 10.010f, 1e-3);
}

TEST(OverlayState, WindowSizesFollowTheAspect) {
  // Aspect 2 sets the width to 32/9 of the height (1080 gives 3840, 720 gives 2560), aspect 9
  // gives the same result as 2, and a zero height leaves the width as it was.
  struct Case {
    int aspect, w, h, want_w, want_h;
  } cases[] = {{2, 1920, 1080, 3840, 1080}, {2, 1706, 720, 2560, 720}, {0, 1000, 700, 1244, 700},
               {0, 300, 200, 640, 200},     {1, 1000, 1000, 2370, 1000}, {0, 1000, 0, 1000, 0},
               {9, 1280, 720, 2560, 720}};
  for (const Case& c : cases) {
    int w = c.w, h = c.h;
    adjust_window_size_for_aspect(c.aspect, w, h);
    EXPECT_EQ(w, c.want_w) << c.aspect << " " << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.aspect << " " << c.w << "x" << c.h;
  }
}

TEST(OverlayState, BindingsFollowPresetAndMasks) {
  Settings s;
  s.controller_preset = 1;
  EXPECT_EQ(controller_binding_for_slot(s, 0, 0), 1);
  EXPECT_EQ(controller_binding_for_slot(s, 0, 3), 2);
  EXPECT_EQ(controller_binding_for_slot(s, 0, 16), 0);
  EXPECT_EQ(default_controller_binding(5, 1), 5);
  // A slot takes its custom value only when its bit is set in controller_custom_mask; the custom
  // 40 on slot 4 reads back as 15.
  s.controller[4] = 40;
  s.controller_custom_mask = 1u << 4;
  EXPECT_EQ(controller_binding_for_slot(s, 0, 4), 15);
  // Per-pad overrides follow pad_mask[pad] in the same way; pad 3 has no mask bit and gets 0, not
  // a preset default.
  s.pad[2][1] = 7;
  s.pad_mask[2] = 1u << 1;
  EXPECT_EQ(controller_binding_for_slot(s, 2, 1), 7);
  EXPECT_EQ(controller_binding_for_slot(s, 3, 1), 0);
}

TEST(OverlayState, FrameIsWantedWhileAnythingShows) {
  closed();
  // Forty frames let any change made by earlier tests age out of the 30-frame window.
  for (int i = 0; i < 40; ++i) count_input_frame();
  Settings s;
  s.metrics_enabled = false;
  sync(s);
  EXPECT_FALSE(frame_wanted());
  toggle();
  EXPECT_TRUE(frame_wanted());
  closed();
  EXPECT_TRUE(frame_wanted()) << "30 frames after a change";
  for (int i = 0; i < 30; ++i) count_input_frame();
  EXPECT_FALSE(frame_wanted());
  s.metrics_enabled = true;
  sync(s);
  EXPECT_TRUE(frame_wanted());
  s.metrics_enabled = false;
  sync(s);
  drain();
}

}  // namespace
}  // namespace nx::overlay
