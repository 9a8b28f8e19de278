// Images for guest textures: a texture's image found again against a std::map lookup
// of its storage key, and a re-made render target taken back from the reuse cache
// against a fresh image. Needs a Vulkan device and a display (for example Mesa's CPU
// driver under Xvfb).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/resources/nvn_image.h"

namespace {

using namespace nx;
using namespace nx::nvn;

bool device() {
  static const bool ready = [] {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    return init();
  }();
  return ready;
}

std::vector<u8>& storage() {
  static std::vector<u8> s(1 << 20);
  return s;
}

Texture& texture(u64 handle, u32 format) {
  Texture& t = make<Texture>(handle);
  t.target = 1;
  t.format = format;
  t.levels = 1;
  t.width = 256;
  t.height = 256;
  t.depth = 1;
  t.data = storage().data();
  return t;
}

void drop(u64 handle) {
  std::unique_ptr<Object> object;
  {
    std::unique_lock<ObjectsLock> hold(objects_lock());
    auto it = objects().find(handle);
    if (it == objects().end()) return;
    object = std::move(it->second);
    objects().erase(it);
  }
}

void BM_ImageOfHit(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u64 h = 0x7e00000000;
  texture(h, 37);
  if (!image_of(h)) return state.SkipWithError("no image");
  for (auto _ : state) benchmark::DoNotOptimize(image_of(h));
  drop(h);
  free_retired_images(~0ull);
}

void BM_StdMapKeyLookup(benchmark::State& state) {
  std::map<StorageKey, std::weak_ptr<GpuImage>> map;
  auto image = std::make_shared<GpuImage>();
  for (u64 i = 0; i < 64; ++i) {
    StorageKey k;
    k.address = 0x7e00000000 + i * 0x10000;
    k.format = 37;
    k.width = k.height = 256;
    map[k] = image;
  }
  StorageKey key;
  key.address = 0x7e00000000 + 17 * 0x10000;
  key.format = 37;
  key.width = key.height = 256;
  for (auto _ : state) {
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(map.find(key));
  }
}

// A rendered alpha-only target (never shared) of width x height (the arguments) released
// as its texture's destruction releases it, then made again. Fresh: the released image
// is not a rendered one, so it goes to the grave and is destroyed (made and destroyed
// each time, as without a cache).
void remade_target(benchmark::State& state, bool reuse) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u64 h = 0x7f00000000;
  Texture& t = texture(h, 1);
  t.width = u32(state.range(0));
  t.height = u32(state.range(1));
  t.view_swizzle.store(0x02010101);
  for (auto _ : state) {
    GpuImage* image = image_of(h);
    if (!image) return state.SkipWithError("no image");
    image->rendered = reuse;
    release_texture_image(t);
    if (!reuse) free_retired_images(~0ull);
  }
  drop(h);
  trim_reusable_image_cache();
  free_retired_images(~0ull);
}

void BM_RemadeTargetReused(benchmark::State& state) { remade_target(state, true); }
void BM_RemadeTargetFresh(benchmark::State& state) { remade_target(state, false); }

BENCHMARK(BM_ImageOfHit);
BENCHMARK(BM_StdMapKeyLookup);
// A small target, and one of a 720p frame's size.
BENCHMARK(BM_RemadeTargetReused)->Args({256, 256})->Args({1280, 720});
BENCHMARK(BM_RemadeTargetFresh)->Args({256, 256})->Args({1280, 720});

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_time_ratio("image_of hit / std::map lookup of the key", "BM_ImageOfHit", "BM_StdMapKeyLookup",
                            "at most 2x");
  for (const char* size : {"256/256", "1280/720"}) {
    const std::string label = std::string("re-made target: reuse over a fresh image, ") + size;
    reporter.print_speed_ratio(label.c_str(), std::string("BM_RemadeTargetReused/") + size,
                               std::string("BM_RemadeTargetFresh/") + size, "at least 20x");
  }
  benchmark::Shutdown();
  return 0;
}
