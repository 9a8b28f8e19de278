// The overlay's CPU cost at 1920 x 1080: one Dear ImGui frame built and recorded (never
// submitted) of the metrics panel with its graph, against the native metrics window's
// paint of the same values and against a 60 Hz frame; and of each Quick Settings tab in
// four languages, against the native Quick Settings window's paint of the same tab and
// language and against a quarter of a 60 Hz frame. Needs a Vulkan device and a display
// (Mesa's CPU driver under Xvfb).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/overlay_target.h"
#include "nvn/device/nvn_vk.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "platform/os/input/input.h"
#include "platform/os/panels/metrics_window.h"
#include "platform/os/panels/painter.h"
#include "platform/os/panels/quick_settings_model.h"
#include "platform/os/plat.h"

namespace {

using namespace nx;

constexpr u32 kW = 1920, kH = 1080;
constexpr double kFrame = 1.0 / 60.0;
constexpr int kLanguages[4] = {0, 6, 7, 12};

using Target = bench::OverlayTarget;

Target* target() {
  static Target* t = []() -> Target* {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    Target* t = bench::make_overlay_target(kW, kH);
    if (!t) return nullptr;
    overlay::Settings s;
    s.metrics_enabled = true;
    overlay::sync(s);
    u64 now = 1'000'000'000;
    for (int i = 0; i < 301; ++i) overlay::presented(now += u64(12 + i % 9) * 1'000'000);
    return t;
  }();
  return t;
}

void BM_OverlayMetrics(benchmark::State& state) {
  Target* t = target();
  if (!t) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  overlay::Settings s;
  s.metrics_enabled = true;
  overlay::sync(s);
  if (overlay::is_open()) overlay::toggle();
  // Set-up, the font upload and the panel's first, unshown frame stay outside the timing.
  for (int i = 0; i < 4; ++i) bench::record_overlay_frame(t);
  for (auto _ : state)
    if (!bench::record_overlay_frame(t)) return state.SkipWithError("the overlay recorded nothing");
}

// The menu open on tab range(1) in menu language range(0), reached with the pad's R as a
// player would.
void BM_OverlayMenuTab(benchmark::State& state) {
  Target* t = target();
  if (!t) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  overlay::Settings s;
  s.language = int(state.range(0));
  overlay::sync(s);
  if (!overlay::is_open()) overlay::toggle();
  const int tab = int(state.range(1));
  for (int i = 0; i < 12 && overlay::shown_tab() != tab; ++i) {
    plat::PadState pad;
    pad.buttons = 1ull << 7;  // R
    overlay::filter_pad(pad);
    bench::record_overlay_frame(t);
    pad.buttons = 0;
    overlay::filter_pad(pad);
    bench::record_overlay_frame(t);
  }
  if (overlay::shown_tab() != tab) return state.SkipWithError("the tab did not show");
  // The page's slide-in and the first frames of its texts stay outside the timing.
  for (int i = 0; i < 30; ++i) bench::record_overlay_frame(t);
  for (auto _ : state)
    if (!bench::record_overlay_frame(t)) return state.SkipWithError("the overlay recorded nothing");
}

// The native Quick Settings window's paint of the same tab and language (texts kept).
void BM_PaintTab(benchmark::State& state) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 560, 620, 32, SDL_PIXELFORMAT_ARGB8888);
  nx::plat::qs::Menu m;
  m.state.language = int(state.range(0));
  m.section = int(state.range(1));
  nx::plat::qs::paint(s, m, 32);
  for (auto _ : state) nx::plat::qs::paint(s, m, 32);
  SDL_FreeSurface(s);
}

void BM_PaintMetrics(benchmark::State& state) {
  nx::plat::MetricFlags all{true, true, true, true};
  SDL_Surface* s =
      SDL_CreateRGBSurfaceWithFormat(0, 320, nx::plat::metrics_panel_height(all), 32, SDL_PIXELFORMAT_ARGB8888);
  std::vector<double> v(300);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 12.0 + double(i % 9);
  double speed = 100;
  for (auto _ : state) {
    speed += 0.1;
    nx::plat::paint_metrics_panel(s, all, v, speed);
  }
  SDL_FreeSurface(s);
}

BENCHMARK(BM_OverlayMetrics);
BENCHMARK(BM_PaintMetrics);
BENCHMARK(BM_OverlayMenuTab)->ArgsProduct({{0, 6, 7, 12}, {0, 1, 2, 3, 4}});
BENCHMARK(BM_PaintTab)->ArgsProduct({{0, 6, 7, 12}, {0, 1, 2, 3, 4}});

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double overlay = reporter.seconds("BM_OverlayMetrics"), paint = reporter.seconds("BM_PaintMetrics");
  if (overlay > 0 && paint > 0)
    std::printf("%-52s %6.3fx  (target: at most 1x)\n", "overlay metrics frame vs the native panel's paint",
                overlay / paint);
  if (overlay > 0)
    std::printf("%-52s %6.4f   (target: at most 1/16 = 0.0625)\n", "overlay metrics frame, share of a 60 Hz frame",
                overlay / kFrame);
  for (int lang : kLanguages)
    for (int tab = 0; tab < 5; ++tab) {
      const std::string args = "/" + std::to_string(lang) + "/" + std::to_string(tab);
      const std::string what = "menu, language " + std::to_string(lang) + " tab " + std::to_string(tab);
      reporter.print_time_ratio((what + " vs the native paint").c_str(), "BM_OverlayMenuTab" + args,
                                "BM_PaintTab" + args, "at most 1x");
      const double menu = reporter.seconds("BM_OverlayMenuTab" + args);
      if (menu > 0)
        std::printf("%-52s %6.3fx  (target: under 1.00x)\n", (what + " vs a quarter 60 Hz frame").c_str(),
                    menu / (kFrame / 4));
    }
  benchmark::Shutdown();
}
