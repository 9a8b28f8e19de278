// Texture decoding speed: untiling beside memcpy, BC7 decoding, and ASTC 4x4 / 8x8
// decoding beside astcenc's own decompression (single-threaded) of the same blocks.
// Prints the ratios at the end.
#include <astcenc.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nvn/resources/nvn_texture_untile.h"
#include "nvn/resources/texture_astc.h"
#include "nvn/resources/texture_bc.h"

namespace {

using nx::u32;
using nx::u64;
using nx::u8;

void set_rate(benchmark::State& state, u64 texels, u64 bytes) {
  state.counters["texels/s"] =
      benchmark::Counter(double(texels) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(bytes * state.iterations()));
}

// --- untiling --------------------------------------------------------------------------

constexpr u32 kUntileSide = 2048;

const std::vector<u8>& tiled_rgba8() {
  static const std::vector<u8> data = [] {
    nx::nvn::BlockLinearLayout lay =
        nx::nvn::block_linear_layout(kUntileSide, kUntileSide, 1, 1, 1, 1, 4, 0);
    std::vector<u8> d(lay.tiled_size);
    std::mt19937 rng(1);
    for (u8& b : d) b = u8(rng());
    return d;
  }();
  return data;
}

void BM_Untile(benchmark::State& state) {
  const std::vector<u8>& tiled = tiled_rgba8();
  std::vector<u8> linear;
  for (auto _ : state) {
    auto levels = nx::nvn::deswizzle_texture(tiled.data(), tiled.size(), kUntileSide, kUntileSide,
                                             1, 1, 1, 1, 4, linear, 0);
    benchmark::DoNotOptimize(levels.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, u64(kUntileSide) * kUntileSide, u64(kUntileSide) * kUntileSide * 4);
}
BENCHMARK(BM_Untile)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<u8>& tiled = tiled_rgba8();
  const u64 bytes = u64(kUntileSide) * kUntileSide * 4;
  std::vector<u8> linear(bytes);
  for (auto _ : state) {
    std::memcpy(linear.data(), tiled.data(), bytes);
    benchmark::DoNotOptimize(linear.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, u64(kUntileSide) * kUntileSide, bytes);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// --- BC7 -------------------------------------------------------------------------------

void BM_Bc7Decode(benchmark::State& state) {
  const u32 side = 1024;
  std::vector<u8> blocks(u64(side / 4) * (side / 4) * 16);
  std::mt19937 rng(2);
  for (u8& b : blocks) b = u8(rng());
  for (size_t i = 0; i < blocks.size(); i += 16)  // every mode, none reserved
    blocks[i] = u8((blocks[i] | 1) << (i / 16 % 8));
  std::vector<u8> texels(u64(side) * side * 4);
  for (auto _ : state) {
    nx::nvn::bc_decode(77, blocks.data(), side, side, 1, texels.data());
    benchmark::DoNotOptimize(texels.data());
  }
  set_rate(state, u64(side) * side, blocks.size());
}
BENCHMARK(BM_Bc7Decode)->Unit(benchmark::kMillisecond);

// --- ASTC ------------------------------------------------------------------------------

constexpr u32 kAstcSide = 512;

// A test image: gradients, noise, hard edges and an alpha ramp.
std::vector<u8> test_image(u32 side) {
  std::vector<u8> img(u64(side) * side * 4);
  std::mt19937 rng(3);
  for (u32 y = 0; y < side; ++y)
    for (u32 x = 0; x < side; ++x) {
      u8* p = &img[(u64(y) * side + x) * 4];
      const u32 q = (x * 2 / side) + 2 * (y * 2 / side);
      p[0] = q == 1 ? u8(rng()) : u8(x);
      p[1] = q == 2 ? (((x / 5) + (y / 7)) & 1 ? 240 : 20) : u8(y);
      p[2] = q == 1 ? u8(rng()) : u8(x + y);
      p[3] = q == 3 ? u8(x * 2) : 255;
    }
  return img;
}

astcenc_context* make_context(u32 bw, u32 bh, unsigned flags) {
  astcenc_config config;
  if (astcenc_config_init(ASTCENC_PRF_LDR, bw, bh, 1, ASTCENC_PRE_FASTEST, flags, &config) !=
      ASTCENC_SUCCESS)
    return nullptr;
  astcenc_context* ctx = nullptr;
  if (astcenc_context_alloc(&config, 1, &ctx) != ASTCENC_SUCCESS) return nullptr;
  return ctx;
}

const astcenc_swizzle kSwizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};

// The test image compressed by astcenc, once per footprint.
const std::vector<u8>& astc_blocks(u32 bw) {
  static std::map<u32, std::vector<u8>> cache;
  auto it = cache.find(bw);
  if (it != cache.end()) return it->second;
  std::vector<u8> img = test_image(kAstcSide);
  void* slices[1] = {img.data()};
  astcenc_image image{kAstcSide, kAstcSide, 1, ASTCENC_TYPE_U8, slices};
  const u64 count = u64((kAstcSide + bw - 1) / bw) * ((kAstcSide + bw - 1) / bw);
  std::vector<u8> out(count * 16);
  astcenc_context* ctx = make_context(bw, bw, 0);
  if (!ctx || astcenc_compress_image(ctx, &image, &kSwizzle, out.data(), out.size(), 0) != ASTCENC_SUCCESS)
    std::fprintf(stderr, "astcenc compression failed\n");
  astcenc_context_free(ctx);
  return cache[bw] = std::move(out);
}

void BM_AstcOurs(benchmark::State& state) {
  const u32 bw = u32(state.range(0));
  const std::vector<u8>& blocks = astc_blocks(bw);
  std::vector<u8> texels(u64(kAstcSide) * kAstcSide * 4);
  const u32 bx = (kAstcSide + bw - 1) / bw, by = (kAstcSide + bw - 1) / bw;
  for (auto _ : state) {
    // Row by row: below the band threshold, so one thread does all the work.
    for (u32 r = 0; r < by; ++r)
      nx::nvn::astc_decode_image(&blocks[u64(r) * bx * 16], kAstcSide,
                                 std::min(bw, kAstcSide - r * bw), 1, bw, bw, false,
                                 &texels[u64(r) * bw * kAstcSide * 4]);
    benchmark::DoNotOptimize(texels.data());
  }
  set_rate(state, u64(kAstcSide) * kAstcSide, blocks.size());
}
BENCHMARK(BM_AstcOurs)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_AstcOursBands(benchmark::State& state) {
  const u32 bw = u32(state.range(0));
  const std::vector<u8>& blocks = astc_blocks(bw);
  std::vector<u8> texels(u64(kAstcSide) * kAstcSide * 4);
  for (auto _ : state) {
    nx::nvn::astc_decode_image(blocks.data(), kAstcSide, kAstcSide, 1, bw, bw, false, texels.data());
    benchmark::DoNotOptimize(texels.data());
  }
  set_rate(state, u64(kAstcSide) * kAstcSide, blocks.size());
}
BENCHMARK(BM_AstcOursBands)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AstcAstcenc(benchmark::State& state) {
  const u32 bw = u32(state.range(0));
  const std::vector<u8>& blocks = astc_blocks(bw);
  std::vector<u8> texels(u64(kAstcSide) * kAstcSide * 4);
  void* slices[1] = {texels.data()};
  astcenc_image image{kAstcSide, kAstcSide, 1, ASTCENC_TYPE_U8, slices};
  astcenc_context* ctx = make_context(bw, bw, ASTCENC_FLG_DECOMPRESS_ONLY);
  if (!ctx) {
    state.SkipWithError("astcenc context");
    return;
  }
  for (auto _ : state) {
    astcenc_decompress_image(ctx, blocks.data(), blocks.size(), &image, &kSwizzle, 0);
    astcenc_decompress_reset(ctx);
    benchmark::DoNotOptimize(texels.data());
  }
  astcenc_context_free(ctx);
  set_rate(state, u64(kAstcSide) * kAstcSide, blocks.size());
}
BENCHMARK(BM_AstcAstcenc)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// Keeps each run's MTexels/s to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("texels/s");
      if (it != r.counters.end() && r.run_type == Run::RT_Iteration)
        rate[r.benchmark_name()] = it->second.value / 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* label, const std::string& a, const std::string& b, const char* aim) {
    auto x = reporter.rate.find(a), y = reporter.rate.find(b);
    if (x != reporter.rate.end() && y != reporter.rate.end() && y->second > 0)
      std::printf("%-42s %6.2f  (aim: %s)\n", label, x->second / y->second, aim);
  };
  std::printf("\nMTexels/s\n");
  for (const auto& [name, mt] : reporter.rate) std::printf("%-42s %9.1f\n", name.c_str(), mt);
  std::printf("\nratios\n");
  ratio("untile / memcpy", "BM_Untile", "BM_Memcpy", ">= 0.33");
  ratio("ASTC 4x4 ours (1 thread) / astcenc", "BM_AstcOurs/4", "BM_AstcAstcenc/4", ">= 1");
  ratio("ASTC 8x8 ours (1 thread) / astcenc", "BM_AstcOurs/8", "BM_AstcAstcenc/8", ">= 1");
  ratio("ASTC 4x4 ours (bands) / astcenc (1 thread)", "BM_AstcOursBands/4/real_time",
        "BM_AstcAstcenc/4", "-");
  ratio("ASTC 8x8 ours (bands) / astcenc (1 thread)", "BM_AstcOursBands/8/real_time",
        "BM_AstcAstcenc/8", "-");
  benchmark::Shutdown();
  return 0;
}
