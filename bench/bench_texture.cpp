// Texture decoding speed: untiling beside memcpy, BC7 decoding, and ASTC decoding beside
// astcenc's own decompression (single-threaded) of the same blocks.
// Prints the speed ratios at the end, from CPU time, the median of the repetitions
// when there are several.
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
#include "bench_ratio.h"

namespace {

using nx::u32;
using nx::u64;
using nx::u8;

// The texels/s counter is marked as a rate, so the library divides it by the measured time; the
// byte count is the decoded size for untiling and memcpy, and the compressed block size for BC7
// and ASTC.
void set_rate(benchmark::State& state, u64 texels, u64 bytes) {
  state.counters["texels/s"] =
      benchmark::Counter(double(texels) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(bytes * state.iterations()));
}

// --- untiling --------------------------------------------------------------------------

// Warm: the same buffers every iteration. 2048x2048 is 16 MiB each way and 4096x4096
// 64 MiB, both beyond the L2 cache, so the copies stream from the last-level cache or memory.
const std::vector<u8>& tiled_rgba8(u32 side) {
  // One buffer per side, kept for the whole process; std::map nodes never move, so a returned
  // reference stays valid when the other side is added later.
  static std::map<u32, std::vector<u8>> cache;
  std::vector<u8>& d = cache[side];
  if (d.empty()) {
    // Laid out with the same parameters BM_Untile passes to deswizzle_texture, so the buffer is
    // the tiled size for the layout that call reads.
    nx::nvn::BlockLinearLayout lay = nx::nvn::block_linear_layout(side, side, 1, 1, 1, 1, 4, 0);
    d.resize(lay.tiled_size);
    // A fixed seed gives the same bytes on every run, and BM_Untile and BM_Memcpy read the very
    // same buffer.
    std::mt19937 rng(1);
    for (u8& b : d) b = u8(rng());
  }
  return d;
}

void BM_Untile(benchmark::State& state) {
  const u32 side = u32(state.range(0));
  const std::vector<u8>& tiled = tiled_rgba8(side);
  // Untiled once before timing, so the output is allocated and its pages faulted in
  // outside the loop, as memcpy's is.
  std::vector<u8> linear;
  nx::nvn::deswizzle_texture(tiled.data(), tiled.size(), side, side, 1, 1, 1, 1, 4, linear, 0);
  for (auto _ : state) {
    auto levels =
        nx::nvn::deswizzle_texture(tiled.data(), tiled.size(), side, side, 1, 1, 1, 1, 4, linear, 0);
    // The untiled result is otherwise unused, so these keep the compiler from dropping or
    // reordering the untile.
    benchmark::DoNotOptimize(levels.data());
    benchmark::ClobberMemory();
  }
  // At 2048 that is 4,194,304 texels and 16 MiB per iteration.
  set_rate(state, u64(side) * side, u64(side) * side * 4);
}
BENCHMARK(BM_Untile)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const u32 side = u32(state.range(0));
  const std::vector<u8>& tiled = tiled_rgba8(side);
  // memcpy copies the untiled size from the start of the tiled buffer, the same count of bytes the
  // untile writes.
  const u64 bytes = u64(side) * side * 4;
  // Value-initialized, so every page is written before timing starts, matching the untile's
  // warm-up call.
  std::vector<u8> linear(bytes);
  for (auto _ : state) {
    std::memcpy(linear.data(), tiled.data(), bytes);
    benchmark::DoNotOptimize(linear.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, u64(side) * side, bytes);
}
BENCHMARK(BM_Memcpy)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

// --- BC7 -------------------------------------------------------------------------------

void BM_Bc7Decode(benchmark::State& state) {
  const u32 side = 1024;
  // 1024x1024 texels in 4x4 blocks of 16 bytes: 256 x 256 blocks, 1 MiB.
  std::vector<u8> blocks(u64(side / 4) * (side / 4) * 16);
  std::mt19937 rng(2);
  for (u8& b : blocks) b = u8(rng());
  for (size_t i = 0; i < blocks.size(); i += 16)  // every mode, none reserved
    blocks[i] = u8((blocks[i] | 1) << (i / 16 % 8));
  std::vector<u8> texels(u64(side) * side * 4);
  for (auto _ : state) {
    // Decodes the whole 1024x1024 image in one call into the RGBA8 buffer.
    nx::nvn::bc_decode(77, blocks.data(), side, side, 1, texels.data());
    benchmark::DoNotOptimize(texels.data());
  }
  set_rate(state, u64(side) * side, blocks.size());
}
BENCHMARK(BM_Bc7Decode)->Unit(benchmark::kMillisecond);

// --- ASTC ------------------------------------------------------------------------------
//
// A photograph compressed by astcenc -medium at build time, at each footprint. Without it
// (the photograph's package missing) a generated test image, compressed here, stands in.
// Anchors: Debian's astcenc, and astcenc 4.2.0 built for AVX2 where the build found it and
// the CPU runs it. Warm: the blocks and texels stay cached between iterations; cold: both
// are flushed from the caches before each iteration.

struct AstcImage {
  // Size in texels; the blocks cover more when a side is not a multiple of the footprint.
  u32 width = 0, height = 0;
  std::vector<u8> blocks;
  // Set from the file read alone, so it is false for the generated image; shown as the run label
  // and in main's heading.
  bool photo = false;
};

constexpr u32 kAstcSide = 512;

// A test image: gradients, noise, hard edges and an alpha ramp.
std::vector<u8> test_image(u32 side) {
  std::vector<u8> img(u64(side) * side * 4);
  std::mt19937 rng(3);
  for (u32 y = 0; y < side; ++y)
    for (u32 x = 0; x < side; ++x) {
      u8* p = &img[(u64(y) * side + x) * 4];
      // q is the quadrant: 0 top left, 1 top right, 2 bottom left, 3 bottom right; with side 512,
      // x = 300 gives x*2/side = 1.
      const u32 q = (x * 2 / side) + 2 * (y * 2 / side);
      // Red and blue are noise only in quadrant 1; elsewhere they are gradients that wrap every
      // 256 texels.
      p[0] = q == 1 ? u8(rng()) : u8(x);
      // Quadrant 2 has green cells 5 wide and 7 high alternating 240 and 20, for hard edges.
      p[1] = q == 2 ? (((x / 5) + (y / 7)) & 1 ? 240 : 20) : u8(y);
      p[2] = q == 1 ? u8(rng()) : u8(x + y);
      // Alpha ramps only in quadrant 3 and wraps: x = 300 gives 600 mod 256 = 88; every other
      // texel is opaque.
      p[3] = q == 3 ? u8(x * 2) : 255;
    }
  return img;
}

astcenc_context* make_context(u32 bw, u32 bh, unsigned flags) {
  astcenc_config config;
  // LDR profile, fastest preset, a bw x bh x 1 footprint and the caller's flags; a failure returns
  // null.
  if (astcenc_config_init(ASTCENC_PRF_LDR, bw, bh, 1, ASTCENC_PRE_FASTEST, flags, &config) !=
      ASTCENC_SUCCESS)
    return nullptr;
  astcenc_context* ctx = nullptr;
  // One thread; the caller owns the context and frees it.
  if (astcenc_context_alloc(&config, 1, &ctx) != ASTCENC_SUCCESS) return nullptr;
  return ctx;
}

// Identity swizzle: channels go in and come out as R, G, B, A.
const astcenc_swizzle kSwizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};

// An .astc file: 16-byte header (magic, block size, 24-bit dimensions), then the blocks.
bool read_astc_file(const std::string& path, u32 bw, AstcImage& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  u8 h[16];
  // The header must carry the magic bytes, the requested footprint in x and y and a depth of one
  // block; any other file is refused.
  bool ok = std::fread(h, 1, 16, f) == 16 && h[0] == 0x13 && h[1] == 0xab && h[2] == 0xa1 &&
            h[3] == 0x5c && h[4] == bw && h[5] == bw && h[6] == 1;
  if (ok) {
    // Dimensions are 24-bit little-endian: bytes 0x00, 0x02, 0x00 give 512.
    out.width = h[7] | h[8] << 8 | h[9] << 16;
    out.height = h[10] | h[11] << 8 | h[12] << 16;
    // Blocks per side are rounded up: width 1000 at footprint 6 is 167 blocks.
    const u64 n = u64((out.width + bw - 1) / bw) * ((out.height + bw - 1) / bw) * 16;
    out.blocks.resize(n);
    // A zero dimension or a short file fails, and out.photo then stays false.
    ok = n && std::fread(out.blocks.data(), 1, n, f) == n;
  }
  std::fclose(f);
  out.photo = ok;
  return ok;
}

// The blocks to decode, once per footprint.
const AstcImage& astc_image(u32 bw) {
  // Each footprint is read or compressed once, on first use, and kept for the process; the
  // benchmarks and main's heading share it.
  static std::map<u32, AstcImage> cache;
  auto it = cache.find(bw);
  if (it != cache.end()) return it->second;
  AstcImage out;
#ifdef NX_ASTC_PHOTO_DIR
  const std::string fp = std::to_string(bw) + "x" + std::to_string(bw);
  // A readable file with a matching header is used; anything else falls through to the generated
  // image.
  if (read_astc_file(std::string(NX_ASTC_PHOTO_DIR) + "/photo_" + fp + ".astc", bw, out))
    return cache[bw] = std::move(out);
#endif
  std::vector<u8> img = test_image(kAstcSide);
  void* slices[1] = {img.data()};
  astcenc_image image{kAstcSide, kAstcSide, 1, ASTCENC_TYPE_U8, slices};
  out.width = out.height = kAstcSide;
  // At footprint 12, 512 needs 43 blocks per side (516 texels), 1849 blocks; at footprint 4,
  // 16384.
  const u64 count = u64((kAstcSide + bw - 1) / bw) * ((kAstcSide + bw - 1) / bw);
  out.blocks.resize(count * 16);
  // Flags 0 gives a full compressor, unlike the decompress-only contexts in astcenc_decode.
  astcenc_context* ctx = make_context(bw, bw, 0);
  if (!ctx || astcenc_compress_image(ctx, &image, &kSwizzle, out.blocks.data(), out.blocks.size(),
                                     0) != ASTCENC_SUCCESS)
    std::fprintf(stderr, "astcenc compression failed\n");
  astcenc_context_free(ctx);
  return cache[bw] = std::move(out);
}

void flush(const void* p, u64 bytes) {
  const char* c = static_cast<const char*>(p);
  // Steps 64 bytes, one cache line on x86, and the fence orders the flushes before the timed
  // decode; these builtins are x86-only.
  for (u64 i = 0; i < bytes; i += 64) __builtin_ia32_clflush(c + i);
  __builtin_ia32_mfence();
}

// Runs one decode per iteration, flushing its data first when the run is cold.
template <typename Decode>
void astc_loop(benchmark::State& state, const AstcImage& img, std::vector<u8>& texels,
               Decode decode) {
  // The second argument is the cold flag set by astc_args.
  const bool cold = state.range(1) != 0;
  for (auto _ : state) {
    if (cold) {
      // Pausing keeps the flushes out of the time, so only the decode is measured.
      state.PauseTiming();
      flush(img.blocks.data(), img.blocks.size());
      flush(texels.data(), texels.size());
      state.ResumeTiming();
    }
    decode();
    benchmark::DoNotOptimize(texels.data());
    benchmark::ClobberMemory();
  }
  // Texels counted are the image's, not the block-padded area.
  set_rate(state, u64(img.width) * img.height, img.blocks.size());
  state.SetLabel(img.photo ? "photo" : "generated");
}

void BM_AstcOurs(benchmark::State& state) {
  const u32 bw = u32(state.range(0));
  const AstcImage& img = astc_image(bw);
  std::vector<u8> texels(u64(img.width) * img.height * 4);
  // Blocks per row and rows of blocks, rounded up as in astc_image.
  const u32 bx = (img.width + bw - 1) / bw, by = (img.height + bw - 1) / bw;
  // Row r starts at block r*bx and texel row r*bw; its height is bw except in the last row, which
  // takes what is left: at footprint 12, row 42 gets 512 - 504 = 8 rows.
  astc_loop(state, img, texels, [&] {
    // Row by row: below the band threshold, so one thread does all the work.
    for (u32 r = 0; r < by; ++r)
      nx::nvn::astc_decode_image(&img.blocks[u64(r) * bx * 16], img.width,
                                 std::min(bw, img.height - r * bw), 1, bw, bw, false,
                                 &texels[u64(r) * bw * img.width * 4]);
  });
}

void BM_AstcOursBands(benchmark::State& state) {
  const u32 bw = u32(state.range(0));
  const AstcImage& img = astc_image(bw);
  std::vector<u8> texels(u64(img.width) * img.height * 4);
  // One call for the whole image; its runs use real time, which includes work on other threads,
  // whereas the library's default CPU time counts only the benchmark thread.
  astc_loop(state, img, texels, [&] {
    nx::nvn::astc_decode_image(img.blocks.data(), img.width, img.height, 1, bw, bw, false,
                               texels.data());
  });
}

// astcenc's decoder through its API, whichever build `Api` names.
template <typename Api>
void astcenc_decode(benchmark::State& state) {
  const u32 bw = u32(state.range(0));
  const AstcImage& img = astc_image(bw);
  std::vector<u8> texels(u64(img.width) * img.height * 4);
  void* slices[1] = {texels.data()};
  // astcenc writes straight into texels through this one-slice U8 image.
  astcenc_image image{img.width, img.height, 1, ASTCENC_TYPE_U8, slices};
  astcenc_config config;
  astcenc_context* ctx = nullptr;
  // A decompress-only context with one thread; if either step fails the run is skipped before
  // timing.
  if (Api::config_init(ASTCENC_PRF_LDR, bw, bw, 1, ASTCENC_PRE_FASTEST,
                       ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS ||
      Api::context_alloc(&config, 1, &ctx) != ASTCENC_SUCCESS) {
    state.SkipWithError("astcenc context");
    return;
  }
  astc_loop(state, img, texels, [&] {
    Api::decompress_image(ctx, img.blocks.data(), img.blocks.size(), &image, &kSwizzle, 0);
    // The context is reset after each image so it can decompress the next.
    Api::decompress_reset(ctx);
  });
  Api::context_free(ctx);
}

struct DebianAstcenc {
  // Pointers to the linked astcenc build, so astcenc_decode calls either build through the same
  // names.
  static constexpr auto config_init = astcenc_config_init;
  static constexpr auto context_alloc = astcenc_context_alloc;
  static constexpr auto decompress_image = astcenc_decompress_image;
  static constexpr auto decompress_reset = astcenc_decompress_reset;
  static constexpr auto context_free = astcenc_context_free;
};

void BM_AstcAstcenc(benchmark::State& state) { astcenc_decode<DebianAstcenc>(state); }

#ifdef NX_ASTCENC_AVX2
}  // namespace

// The AVX2 build's symbols carry a prefix (bench_texture.cmake), so both builds link here.
astcenc_error avx2_config_init(astcenc_profile, unsigned, unsigned, unsigned, float, unsigned,
                               astcenc_config*)
    __asm__("nx_avx2__Z19astcenc_config_init15astcenc_profilejjjfjP14astcenc_config");
// Each declaration takes the signature of its astcenc function and links to the prefixed symbol in
// its asm label.
astcenc_error avx2_context_alloc(const astcenc_config*, unsigned, astcenc_context**)
    __asm__("nx_avx2__Z21astcenc_context_allocPK14astcenc_configjPP15astcenc_context");
astcenc_error avx2_decompress_image(astcenc_context*, const uint8_t*, size_t, astcenc_image*,
                                    const astcenc_swizzle*, unsigned)
    __asm__("nx_avx2__Z24astcenc_decompress_imageP15astcenc_contextPKhmP13astcenc_imagePK15astcenc_swizzlej");
astcenc_error avx2_decompress_reset(astcenc_context*)
    __asm__("nx_avx2__Z24astcenc_decompress_resetP15astcenc_context");
void avx2_context_free(astcenc_context*) __asm__("nx_avx2__Z20astcenc_context_freeP15astcenc_context");

namespace {

// The AVX2 build's entry points under the same names as DebianAstcenc.
struct Avx2Astcenc {
  static constexpr auto config_init = avx2_config_init;
  static constexpr auto context_alloc = avx2_context_alloc;
  static constexpr auto decompress_image = avx2_decompress_image;
  static constexpr auto decompress_reset = avx2_decompress_reset;
  static constexpr auto context_free = avx2_context_free;
};
#endif

bool avx2_anchor_runs() {
#ifdef NX_ASTCENC_AVX2
  // Needs both AVX2 and F16C; without the AVX2 build it is false, so the benchmark and main's
  // ratio lines always agree.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c");
#else
  return false;
#endif
}

void BM_AstcAstcencAvx2(benchmark::State& state) {
#ifdef NX_ASTCENC_AVX2
  if (avx2_anchor_runs()) return astcenc_decode<Avx2Astcenc>(state);
#endif
  // Reached with no AVX2 build or no CPU support: the run records an error instead of a time.
  state.SkipWithError("astcenc AVX2 anchor missing");
}

void astc_args(benchmark::internal::Benchmark* b) {
  // Names give runs such as "BM_AstcOurs/fp:8/cold:1", the form main builds to look up ratios;
  // eight runs per benchmark, all warm ones first.
  b->ArgNames({"fp", "cold"});
  for (int cold : {0, 1})
    for (int fp : {4, 6, 8, 12}) b->Args({fp, cold});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_AstcOurs)->Apply(astc_args);
BENCHMARK(BM_AstcAstcenc)->Apply(astc_args);
BENCHMARK(BM_AstcAstcencAvx2)->Apply(astc_args);
// Only footprints 4 and 8, warm; UseRealTime appends "/real_time" to the run names, which main
// adds when looking them up.
BENCHMARK(BM_AstcOursBands)
    ->ArgNames({"fp", "cold"})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nspeed ratios, CPU time (bands: real time)\n");
  for (u32 side : {2048, 4096}) {
    const std::string n = std::to_string(side);
    // The aim is 0.85x at 4096 and 0.6x at 2048.
    reporter.print_speed_ratio(("untile / memcpy, " + n + "x" + n + " RGBA8, warm").c_str(),
                               "BM_Untile/" + n, "BM_Memcpy/" + n, side == 4096 ? ">= 0.85x" : ">= 0.6x");
  }
  // If a filter left out the ASTC runs, this call builds the footprint-4 blocks here just to learn
  // their source.
  std::printf("ASTC on %s\n", astc_image(4).photo ? "a photograph" : "a generated image (photograph missing)");
  const bool avx2 = avx2_anchor_runs();
  if (!avx2) std::printf("astcenc AVX2 anchor missing: ratios against Debian's build only\n");
  for (int cold : {0, 1})
    for (int fp : {4, 6, 8, 12}) {
      const std::string args = "/fp:" + std::to_string(fp) + "/cold:" + std::to_string(cold);
      const std::string what = std::to_string(fp) + "x" + std::to_string(fp) + (cold ? " cold" : " warm");
      reporter.print_speed_ratio(("ASTC " + what + " ours (1 thread) / astcenc (Debian)").c_str(),
                                 "BM_AstcOurs" + args, "BM_AstcAstcenc" + args, "-");
      if (avx2)
        reporter.print_speed_ratio(("ASTC " + what + " ours (1 thread) / astcenc AVX2").c_str(),
                                   "BM_AstcOurs" + args, "BM_AstcAstcencAvx2" + args, ">= 1.5x");
    }
  for (int fp : {4, 8}) {
    const std::string args = "/fp:" + std::to_string(fp) + "/cold:0";
    reporter.print_speed_ratio(
        ("ASTC " + std::to_string(fp) + "x" + std::to_string(fp) + " ours (bands) / astcenc (1 thread)").c_str(),
        "BM_AstcOursBands" + args + "/real_time", std::string(avx2 ? "BM_AstcAstcencAvx2" : "BM_AstcAstcenc") + args, "-");
  }
  benchmark::Shutdown();
  return 0;
}
