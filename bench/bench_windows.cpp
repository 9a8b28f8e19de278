// Painting the Quick Settings tabs and the metrics panel, against a quarter of a 60 Hz
// frame (4.17 ms). Texts are rendered once and then kept, as in the running window;
// the first paint (fonts opened, texts shaped) is timed apart.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_ratio.h"
#include "platform/os/panels/metrics_window.h"
#include "platform/os/panels/painter.h"
#include "platform/os/panels/quick_settings_model.h"

namespace {

constexpr double kQuarterFrame = 1.0 / 240.0;
constexpr int kLanguages[4] = {0, 6, 7, 12};

void BM_PaintTab(benchmark::State& state) {
  const int lang = int(state.range(0)), tab = int(state.range(1));
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 560, 620, 32, SDL_PIXELFORMAT_ARGB8888);
  nx::plat::qs::Menu m;
  m.state.language = lang;
  m.section = tab;
  nx::plat::qs::paint(s, m, 32);
  for (auto _ : state) nx::plat::qs::paint(s, m, 32);
  SDL_FreeSurface(s);
}

void BM_PaintTabFirst(benchmark::State& state) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 560, 620, 32, SDL_PIXELFORMAT_ARGB8888);
  nx::plat::qs::Menu m;
  m.state.language = int(state.range(0));
  m.section = 2;
  for (auto _ : state) {
    nx::plat::painter_forget_texts();
    nx::plat::qs::paint(s, m, 32);
  }
  SDL_FreeSurface(s);
}

void BM_PaintMetrics(benchmark::State& state) {
  nx::plat::MetricFlags all{true, true, true, true};
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 320, nx::plat::metrics_panel_height(all), 32,
                                                  SDL_PIXELFORMAT_ARGB8888);
  std::vector<double> v(300);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 12.0 + double(i % 9);
  double speed = 100;
  for (auto _ : state) {
    speed += 0.1;  // the values change every frame
    nx::plat::paint_metrics_panel(s, all, v, speed);
  }
  SDL_FreeSurface(s);
}

BENCHMARK(BM_PaintTab)->ArgsProduct({{0, 6, 7, 12}, {0, 1, 2, 3, 4}});
BENCHMARK(BM_PaintTabFirst)->Arg(0)->Arg(7)->Iterations(20);
BENCHMARK(BM_PaintMetrics);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto print = [&](const std::string& name, const char* what) {
    double s = reporter.seconds(name);
    if (s > 0) std::printf("%-52s %6.3fx  (target: under 1.00x of a quarter 60 Hz frame)\n", what, s / kQuarterFrame);
  };
  for (int lang : kLanguages)
    for (int tab = 0; tab < 5; ++tab) {
      std::string name = "BM_PaintTab/" + std::to_string(lang) + "/" + std::to_string(tab);
      print(name, (std::string("Quick Settings paint, language ") + std::to_string(lang) + " tab " +
                   std::to_string(tab)).c_str());
    }
  print("BM_PaintTabFirst/0/iterations:20", "first paint, English (texts shaped)");
  print("BM_PaintTabFirst/7/iterations:20", "first paint, Arabic (texts shaped)");
  print("BM_PaintMetrics", "metrics panel paint, new values every frame");
  benchmark::Shutdown();
}
