// The overlay metrics panel's figures from a fixed history of presents, against values
// worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "overlay/metrics_panel.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"

namespace nx::overlay {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

// 320 presents' intervals: 20 long ones that the 300-entry ring has dropped, then 16 ms
// frames with spikes of 100, 80, 60 and 45 ms, ending in 60 frames of 20 ms.
std::vector<std::uint64_t> history() {
  std::vector<std::uint64_t> ms(20, 500);
  ms.resize(260, 16);
  ms.resize(320, 20);
  ms[50] = 100, ms[70] = 80, ms[120] = 60, ms[170] = 45;
  return ms;
}

TEST(OverlayMetrics, PanelValuesFromAFixedPresentHistory) {
  // Far past any earlier present and a pause of more than 10 s: the history starts here.
  std::uint64_t t = 1'000'000'000'000'000ull;
  presented(t);
  presented(t += 20'000 * kMs);
  for (std::uint64_t ms : history()) presented(t += ms * kMs);
  float ring[kIntervalRing];
  const int n = copy_intervals(ring);
  ASSERT_EQ(n, kIntervalRing);
  float fps = 0, low = 0;
  metrics_values(ring, n, fps, low);
  EXPECT_FLOAT_EQ(fps, 50.0f) << "the newest 60 intervals are 20 ms";
  EXPECT_FLOAT_EQ(1000.0f / fps, 20.0f) << "the frame time shown";
  EXPECT_FLOAT_EQ(low, 12.5f) << "1 % of 300 is 3 intervals: 100, 80 and 60 ms";

  // A history that is not a whole hundred rounds the 1 % up: 250 intervals count their 3
  // longest; fewer than 60 are all in the FPS.
  std::vector<float> part(250, 10.0f);
  part[3] = 50.0f, part[100] = 40.0f, part[150] = 30.0f, part[180] = 25.0f;
  metrics_values(part.data(), int(part.size()), fps, low);
  EXPECT_FLOAT_EQ(fps, 100.0f);
  EXPECT_FLOAT_EQ(low, 25.0f) << "3000 / (50 + 40 + 30)";
  const float few[3] = {10.0f, 20.0f, 30.0f};
  metrics_values(few, 3, fps, low);
  EXPECT_FLOAT_EQ(fps, 50.0f) << "3 intervals over 60 ms";
  EXPECT_FLOAT_EQ(low, 1000.0f / 30.0f) << "at least the longest one";
  metrics_values(few, 0, fps, low);
  EXPECT_EQ(fps, 0.0f);
  EXPECT_EQ(low, 0.0f);
}

}  // namespace
}  // namespace nx::overlay
