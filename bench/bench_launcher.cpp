// A launcher frame's CPU cost at 1920 x 1080 on each page: the screen, the overlay's
// Dear ImGui frame around it and its recording (never submitted), against the loop's
// 16 ms pacing. Needs a Vulkan device and a display (Mesa's CPU driver under Xvfb).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "bench/bench_ratio.h"
#include "bench/overlay_target.h"
#include "launcher/screen.h"
#include "launcher/state.h"
#include "nvn/device/nvn_vk.h"
#include "overlay/overlay.h"
#include "platform/os/plat.h"

namespace {

using namespace nx;

constexpr u32 kW = 1920, kH = 1080;
constexpr double kPacing = 0.016;

using Target = bench::OverlayTarget;

Target* target() {
  static Target* t = []() -> Target* {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    Target* t = bench::make_overlay_target(kW, kH);
    if (!t) return nullptr;
    // The launcher as shown on a data folder that is not set up, with a few mods.
    launcher::State& s = launcher::state();
    s.status.message = "The game code isn't built yet.";
    for (const char* m : {"better-lights", "hd-text", "quiet-menus"}) s.mods.push_back({m, true});
    s.shown_ns = 1;
    overlay::set_screen(&launcher::screen);
    return t;
  }();
  return t;
}

void BM_LauncherFrame(benchmark::State& state) {
  Target* t = target();
  if (!t) return state.SkipWithError("no Vulkan device");
  launcher::State& s = launcher::state();
  s.page.store(std::int32_t(state.range(0)));
  // Keyboard focus moves to the page's entry, as after L or R, without the focus of the
  // page measured before switching back to it.
  s.focus_nav = true;
  s.hold_frames = 3;
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  auto one = [&] { return bench::record_overlay_frame(t); };
  // Set-up, the font upload and the page's first frame stay outside the timing.
  for (int i = 0; i < 4; ++i) one();
  for (auto _ : state)
    if (!one()) return state.SkipWithError("the overlay recorded nothing");
  if (s.page.load() != state.range(0)) return state.SkipWithError("another page was drawn");
  state.SetLabel(launcher::kPageNames[state.range(0)]);
}

BENCHMARK(BM_LauncherFrame)->DenseRange(0, 5);

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int page = 0; page < 6; ++page) {
    const double t = reporter.seconds("BM_LauncherFrame/" + std::to_string(page));
    if (t <= 0) continue;
    const std::string label = std::string("launcher frame, ") + nx::launcher::kPageNames[page] + ", share of 16 ms";
    std::printf("%-52s %6.4f   (target: at most 1/4 = 0.25)\n", label.c_str(), t / kPacing);
  }
  benchmark::Shutdown();
}
