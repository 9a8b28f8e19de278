// Texture uploads: recording the upload of a block-linear 2048 x 2048 RGBA8 texture (untile
// and stage) against memcpy of the same 16 MiB, and an 8x8 ASTC texture decoded by the
// GPU path (staging and recording) beside the CPU path. Needs a Vulkan device and a
// display (for example Mesa's CPU driver under Xvfb).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "bench/bench_ratio.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/resources/image_memory.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_texture_untile.h"
#include "nvn/resources/texture_astc.h"
#include "nvn/resources/texture_astc_gpu.h"
#include "nvn/resources/texture_upload.h"

namespace {

using namespace nx;
using namespace nx::nvn;
using Clock = std::chrono::steady_clock;

constexpr u32 kSize = 2048;
// The ASTC texture: on a device that runs on the CPU the GPU path takes no more.
constexpr u32 kAstcSize = 256;

bool device() {
  static const bool ready = [] {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    return init();
  }();
  return ready;
}

std::vector<u8> random_bytes(u64 n) {
  std::vector<u8> v(n);
  std::mt19937_64 rng(1);
  for (u64 i = 0; i + 8 <= n; i += 8) {
    const u64 r = rng();
    std::memcpy(v.data() + i, &r, 8);
  }
  return v;
}

void BM_Memcpy16MiB(benchmark::State& state) {
  const u64 n = u64(kSize) * kSize * 4;
  std::vector<u8> src = random_bytes(n), dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n);
}

// Only the recording is timed; each upload is submitted and waited for outside the timer.
void BM_UploadBlockLinear2048Rgba8(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const BlockLinearLayout layout = block_linear_layout(kSize, kSize, 1, 1, 1, 1, 4, 0);
  std::vector<u8> storage = random_bytes(layout.tiled_size);
  const u64 h = 0x7d00000000;
  Texture& t = make<Texture>(h);
  t.target = 1;
  t.format = 37;
  t.levels = 1;
  t.width = t.height = kSize;
  t.depth = 1;
  t.data = storage.data();
  t.storage_size = storage.size();
  t.block_height = default_block_height_gobs(kSize);
  GpuImage* image = image_of(h);
  if (!image) return state.SkipWithError("no image");
  for (auto _ : state) {
    VkCommandBuffer cb = frame_begin(true);
    const auto start = Clock::now();
    upload_texture(cb, t, *image);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    frame_wait_all();
  }
  state.SetBytesProcessed(state.iterations() * u64(kSize) * kSize * 4);
}

// 8x8 ASTC blocks of a 256 x 256 texture: one-partition blocks with random contents.
std::vector<u8>& astc_blocks() {
  static std::vector<u8> blocks = [] {
    const u64 n = u64(kAstcSize / 8) * (kAstcSize / 8);
    std::vector<u8> b = random_bytes(n * 16);
    for (u64 i = 0; i < n; ++i) b[i * 16 + 1] &= ~0x18;  // one partition
    return b;
  }();
  return blocks;
}

std::vector<LinearLevel> astc_level() {
  std::vector<LinearLevel> levels(1);
  levels[0].width = levels[0].height = kAstcSize;
  levels[0].blocks_wide = levels[0].blocks_high = kAstcSize / 8;
  levels[0].linear_size = astc_blocks().size();
  return levels;
}

void BM_Astc8x8Gpu(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  for (auto _ : state) {
    std::vector<LinearLevel> levels = astc_level();
    Upload out;
    u64 staged = 0;
    VkCommandBuffer cb = frame_begin(true);
    const auto start = Clock::now();
    const bool ok = decode_astc_gpu(cb, 128, astc_blocks(), levels, 1, 8, 8, out, staged);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    frame_wait_all();
    if (!ok) return state.SkipWithError("the GPU path declined");
  }
}

// The same, timed until the texels are in host memory.
void BM_Astc8x8GpuRun(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  for (auto _ : state) {
    std::vector<LinearLevel> levels = astc_level();
    Upload out;
    u64 staged = 0;
    const auto start = Clock::now();
    VkCommandBuffer cb = frame_begin(true);
    const bool ok = decode_astc_gpu(cb, 128, astc_blocks(), levels, 1, 8, 8, out, staged);
    frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    frame_wait_all();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) return state.SkipWithError("the GPU path declined");
  }
}

void BM_Astc8x8Cpu(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<u8> linear = astc_blocks();
    std::vector<LinearLevel> levels = astc_level();
    const auto start = Clock::now();
    decode_astc(128, linear, levels, 1, 8, 8);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(linear.data());
  }
}

BENCHMARK(BM_Memcpy16MiB);
BENCHMARK(BM_UploadBlockLinear2048Rgba8)->UseManualTime();
// Each iteration waits for the decode, which on a CPU device takes far longer than the
// timed part: a fixed count keeps the run short.
BENCHMARK(BM_Astc8x8Gpu)->UseManualTime()->Iterations(20);
BENCHMARK(BM_Astc8x8GpuRun)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Astc8x8Cpu)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_speed_ratio("block-linear 2048x2048 RGBA8 upload / memcpy bandwidth", "BM_UploadBlockLinear2048Rgba8/manual_time",
                             "BM_Memcpy16MiB", "at least 0.33x");
  reporter.print_speed_ratio("ASTC 8x8 256x256: GPU path (stage + record) over CPU", "BM_Astc8x8Gpu/iterations:20/manual_time",
                             "BM_Astc8x8Cpu/manual_time", "side by side");
  reporter.print_speed_ratio("ASTC 8x8 256x256: GPU path until the texels are ready over CPU", "BM_Astc8x8GpuRun/iterations:10/manual_time",
                             "BM_Astc8x8Cpu/manual_time", "side by side");
  benchmark::Shutdown();
  return 0;
}
