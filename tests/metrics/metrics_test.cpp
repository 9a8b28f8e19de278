// The metrics panel: its sizes and places, the interval ring, and offscreen paints
// checked at their pixel positions (the pictures are kept when a check fails).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/window/game_window.h"
#include "platform/os/panels/metrics_window.h"
#include "platform/os/panels/painter.h"
#include "tests/support/picture_dir.h"
#include "tests/support/surface_png.h"

namespace nx::plat {
namespace {

// The cases fit a height of 42, plus 23 for each of the first three flags, plus 92 for the fourth:
// for example 42 + 23 + 92 = 157 for {false, true, false, true}, and 42 + 69 + 92 = 203 with all
// four.
TEST(MetricsPanel, HeightFollowsTheFlags) {
  struct Case {
    MetricFlags f;
    int height;
  } cases[] = {
      {{false, false, false, true}, 134}, {{true, true, true, true}, 203}, {{true, false, false, false}, 65},
      {{true, true, true, false}, 111},   {{false, true, false, true}, 157},
  };
  for (const Case& c : cases) EXPECT_EQ(metrics_panel_height(c.f), c.height);
}

// The cases fit a 320-wide panel placed 16 pixels in from the client origin (100, 50): corners 1
// and 3 go right, with x = 100 + 1280 - 320 - 16 = 1044, and corners 2 and 3 go down, with y = 50
// + 720 - 203 - 16 = 501; narrow clients use the same formula, so 348 wide gives 100 + 12 = 112,
// under the 16 margin.
TEST(MetricsPanel, CornersAndNarrowClients) {
  struct Case {
    int corner, w, h, height, x, y;
  } cases[] = {
      {0, 1280, 720, 203, 116, 66},  {1, 1280, 720, 203, 100 + 944, 66},       {2, 1280, 720, 203, 116, 50 + 501},
      {3, 1280, 720, 203, 1044, 551}, {1, 348, 720, 203, 112, 66},             {1, 349, 720, 203, 113, 66},
      {3, 1280, 231, 203, 1044, 62},  {2, 1280, 232, 203, 116, 50 + 13},
  };
  for (const Case& c : cases) {
    int x = 0, y = 0;
    metrics_panel_origin(c.corner, 100, 50, c.w, c.h, c.height, x, y);
    EXPECT_EQ(x, c.x) << c.corner << " " << c.w << "x" << c.h;
    EXPECT_EQ(y, c.y) << c.corner << " " << c.w << "x" << c.h;
  }
}

// An empty list and all-zero intervals give 0, not a division by zero; with 150 intervals the
// longest ceil(150 / 100) = 2 are averaged, (60 + 40) / 2 = 50 ms, giving 1000 / 50 = 20, while
// the 20 ms at index 10 falls outside them.
TEST(MetricsPanel, FpsOverTheLast60AndOnePercentLowOverTheLongest) {
  EXPECT_EQ(metrics_values({}).fps, 0);
  EXPECT_EQ(metrics_values({}).one_percent_low, 0);
  std::vector<double> v(150, 10.0);
  v[3] = 40.0;
  v[77] = 60.0;
  v[10] = 20.0;
  MetricValues m = metrics_values(v);
  EXPECT_DOUBLE_EQ(m.fps, 100.0);                       // the last 60 are all 10 ms
  EXPECT_DOUBLE_EQ(m.one_percent_low, 2000.0 / 100.0);  // ceil(150 / 100) = 2: 60 and 40 ms
  EXPECT_DOUBLE_EQ(metrics_values({0.0, 0.0}).fps, 0);
}

// Timestamps are in nanoseconds; the first present only sets the start time, so the list is still
// empty, then the 10 s gap and the equal timestamp are dropped and only 16 and 11050 - 11016 = 34
// ms are kept.
TEST(MetricsRing, FirstPresentAndLongPausesRecordNothing) {
  const std::uint64_t ms = 1'000'000;
  overlay_presented(1000 * ms);
  EXPECT_TRUE(metrics_intervals().empty());
  overlay_presented(1016 * ms);
  overlay_presented(11016 * ms);  // 10 s: a paused game
  overlay_presented(11016 * ms);  // not later
  overlay_presented(11050 * ms);
  EXPECT_EQ(metrics_intervals(), (std::vector<double>{16.0, 34.0}));
  std::uint64_t t = 11050 * ms;
  // 400 more presents overflow the ring, which keeps the newest 300; the oldest kept is i = 100,
  // whose step is 1 + 100 % 7 = 3 ms.
  for (int i = 0; i < 400; ++i) overlay_presented(t += std::uint64_t(1 + i % 7) * ms);
  std::vector<double> v = metrics_intervals();
  ASSERT_EQ(v.size(), 300u);
  EXPECT_EQ(v.back(), double(1 + 399 % 7));
  EXPECT_EQ(v.front(), double(1 + 100 % 7));
}

// The presenting thread records intervals and reads the switches while the window thread
// changes them and reads the ring for a paint (the thread checker's lane sees any race).
TEST(MetricsRing, PresentsWhileTheWindowThreadConfiguresAndReads) {
  // The window thread loops until this atomic flag is set, so join returns once the presents are
  // done.
  std::atomic<bool> stop{false};
  std::thread window([&] {
    for (int i = 0; !stop; ++i) {
      metrics_configure(i % 2 == 0, true, i % 3 == 0, false, i % 5 == 0, i % 4);
      (void)metrics_intervals();
    }
  });
  // 1000 presents 16'000'000 ns apart fill the 300-entry ring with 16 ms intervals, whatever the
  // configure calls do meanwhile.
  std::uint64_t t = 20'000 * 1'000'000ull;
  for (int i = 0; i < 1000; ++i) overlay_presented(t += 16'000'000);
  stop = true;
  window.join();
  std::vector<double> v = metrics_intervals();
  ASSERT_EQ(v.size(), 300u);
  EXPECT_EQ(v.back(), 16.0);
}

// Scans the half-open rectangle [l, r) x [t, b) and stops at the first pixel that matches.
bool has_colour(Painter& p, Rgb c, int l, int t, int r, int b) {
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x)
      if (p.at(x, y) == c) return true;
  return false;
}

TEST(MetricsPaint, EveryPartAtItsPlace) {
  MetricFlags all{true, true, true, true};
  const int h = metrics_panel_height(all);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 320, h, 32, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(s, nullptr);
  std::vector<double> v(120, 10.0);
  // The 120 intervals of 10 ms each give a flat graph line, which the row checks below look for.
  paint_metrics_panel(s, all, v, 100.0);
  nx::test::PictureDir pictures;
  // The picture is saved before any pixel check, so it is kept when one fails.
  ASSERT_TRUE(nx::test::save_surface_png(s, pictures / "metrics_panel.png"));
  Painter p(s);
  const Rgb black{0, 0, 0}, fill{20, 27, 40}, border{83, 112, 151}, text{235, 242, 253}, caption{170, 190, 218},
      plot{31, 40, 56}, grid{62, 74, 95}, graph{89, 190, 255};
  EXPECT_EQ(p.at(0, 0), black);
  EXPECT_EQ(p.at(3, 3), black) << "outside the rounded corner";
  // The border is drawn two pixels in from each edge, and the outermost row and column stay black.
  EXPECT_EQ(p.at(160, 2), border);
  EXPECT_EQ(p.at(2, 100), border);
  EXPECT_EQ(p.at(317, 100), border);
  EXPECT_EQ(p.at(160, h - 3), border);
  EXPECT_EQ(p.at(160, h - 2), black);
  EXPECT_EQ(p.at(300, 20), fill);
  EXPECT_TRUE(has_colour(p, text, 14, 9, 120, 31)) << "FPS";
  EXPECT_TRUE(has_colour(p, text, 14, 32, 120, 54)) << "1% low";
  EXPECT_TRUE(has_colour(p, text, 14, 55, 160, 77)) << "game speed";
  EXPECT_TRUE(has_colour(p, caption, 14, 79, 160, 97)) << "caption";
  // Plot 14..308 x 101..193; grid at 124, 147, 170; 10 ms sits at 192 - 18 = 174.
  EXPECT_EQ(p.at(100, 110), plot);
  EXPECT_EQ(p.at(13, 110), fill);
  EXPECT_EQ(p.at(308, 110), fill);
  EXPECT_EQ(p.at(100, 124), grid);
  EXPECT_EQ(p.at(100, 147), grid);
  EXPECT_EQ(p.at(100, 170), grid);
  // The graph line is two pixels thick: rows 173 and 174 are drawn, and row 176 is plot background
  // again.
  EXPECT_EQ(p.at(100, 173), graph);
  EXPECT_EQ(p.at(100, 174), graph);
  EXPECT_EQ(p.at(100, 176), plot);
  EXPECT_EQ(p.at(100, 193), fill);
  SDL_FreeSurface(s);
}

TEST(MetricsPaint, GraphOnlyAndTheFixedScale) {
  MetricFlags graph_only{false, false, false, true};
  const int h = metrics_panel_height(graph_only);
  // The graph-only height matches the first case of HeightFollowsTheFlags.
  ASSERT_EQ(h, 134);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 320, h, 32, SDL_PIXELFORMAT_ARGB8888);
  // 80 ms is drawn at the top: the scale stops at 50 ms.
  paint_metrics_panel(s, graph_only, {80.0, 80.0, 80.0}, 0);
  nx::test::PictureDir pictures;
  ASSERT_TRUE(nx::test::save_surface_png(s, pictures / "metrics_graph_only.png"));
  Painter p(s);
  // Caption 10..28, plot 32..124: 50 ms and more at row 32 (the 2-pixel line covers 31..32).
  EXPECT_TRUE(has_colour(p, {170, 190, 218}, 14, 10, 160, 28));
  // Values over the 50 ms cap are clamped to the top row of the plot instead of being drawn above
  // it.
  EXPECT_EQ(p.at(150, 32), (Rgb{89, 190, 255}));
  EXPECT_EQ(p.at(150, 34), (Rgb{31, 40, 56}));
  SDL_FreeSurface(s);
}

}  // namespace
}  // namespace nx::plat
