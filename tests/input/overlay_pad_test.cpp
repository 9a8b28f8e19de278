// The overlay's menu chord on a real pad read: an SDL virtual pad (SDL's virtual devices
// are per process, so this runs in-process on an X server of its own).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "overlay/menu_text.h"
#include "overlay/option_rows.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_vk.h"
#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "tests/input/virtual_pad.h"
#include "tests/support/wait.h"

namespace nx::plat {
namespace {

using nx::test::VirtualPad;
using nx::test::wait_until;

size_t count_in_log(const std::string& text) {
  std::ifstream in(plat::env("NX_LOG").value_or(""));
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST(OverlayPad, PlusMinusOpensTheMenuOnceAndHidesThePad) {
  ASSERT_TRUE(overlay::enabled());
  sample_players();
  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return sample_players().name[0] == "Pad"; }));
  pad.button(SDL_CONTROLLER_BUTTON_START, true);
  pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  // Several reads of one held chord: one toggle, and the game sees nothing.
  ASSERT_TRUE(wait_until([] {
    PadState p;
    read_pad_player(0, p);
    return overlay::is_open();
  }));
  for (int i = 0; i < 20; ++i) {
    PadState p;
    p.buttons = 0xFFFF;
    read_pad_player(0, p);
    EXPECT_EQ(p, PadState{});
  }
  EXPECT_TRUE(overlay::is_open());
  EXPECT_EQ(overlay::pad_buttons() & 0xC01, 0xC01u) << "the overlay still sees the pad";
  EXPECT_TRUE(wait_until([] { return count_in_log("overlay: menu opened (toggle)") == 1; }));
  EXPECT_EQ(count_in_log("overlay: menu closed"), 0u);
}

// Overlay frames without a device, as the presenter builds them, until `done`.
template <class F>
bool frames_until(F done) {
  overlay::ensure_context();
  return wait_until([&] {
    overlay::build_frame(1280, 720);
    return done();
  });
}

TEST(OverlayPad, ShouldersSwitchTabsAndBCloses) {
  VirtualPad pad("Tabs pad");
  ASSERT_TRUE(wait_until([] { return sample_players().name[0] == "Tabs pad"; }));
  if (!overlay::is_open()) overlay::toggle();
  ASSERT_TRUE(frames_until([] { return overlay::shown_tab() == 0; }));
  // L on Video wraps to System; R on System comes back to Video with its first row's
  // description shown.
  pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  ASSERT_TRUE(wait_until([] {
    PadState p;
    read_pad_player(0, p);
    return (overlay::pad_buttons() & (1u << 6)) != 0;
  }));
  EXPECT_TRUE(frames_until([] { return overlay::shown_tab() == 4; }));
  pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
  pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  ASSERT_TRUE(wait_until([] {
    PadState p;
    read_pad_player(0, p);
    return (overlay::pad_buttons() & (1u << 7)) != 0;
  }));
  EXPECT_TRUE(frames_until([] {
    return overlay::shown_tab() == 0 &&
           std::string(overlay::rows::shown_description()) == overlay::aspect_text(0, 1);
  })) << overlay::rows::shown_description();
  pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
  pad.button(SDL_CONTROLLER_BUTTON_B, true);
  ASSERT_TRUE(wait_until([] {
    PadState p;
    read_pad_player(0, p);
    return (overlay::pad_buttons() & 2u) != 0;
  }));
  EXPECT_TRUE(frames_until([] { return !overlay::is_open(); }));
  EXPECT_EQ(count_in_log("overlay: menu closed (B)"), 1u);
}

}  // namespace
}  // namespace nx::plat
