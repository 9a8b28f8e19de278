// NX_IMGUI_MENU=0 (its own CTest entry): the overlay is off for the whole run.
#include <gtest/gtest.h>

#include "overlay/overlay.h"
#include "platform/os/input/input.h"

namespace nx::overlay {
namespace {

TEST(OverlayDisabled, PadIsUntouchedAndNothingIsOn) {
  ASSERT_FALSE(enabled());
  plat::PadState p;
  p.buttons = (1ull << 10) | (1ull << 11);
  p.lx = 9;
  const plat::PadState before = p;
  filter_pad(p);
  EXPECT_EQ(p, before);
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(enabled());
}

}  // namespace
}  // namespace nx::overlay
