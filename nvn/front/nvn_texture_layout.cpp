/*
 * Computes storage size and alignment for guest texture builders and answers the builder's storage
 * getters with them. The per-format block facts come from the SDK module's format table. The table
 * is located once, by scanning the module's read-only and data sections for a fixed run of words,
 * and then cached. Without it every format counts as 1x1 texels of 4 bytes. compute reads the
 * builder through the guest's own getters and sizes either a pitch-linear texture from its stride
 * or a block-linear one level by level.
 */
#include "nvn/front/nvn_texture_layout.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_trace.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

using ull = unsigned long long;

constexpr u64 kEntries = 208, kEntryBytes = 48, kTableBytes = kEntries * kEntryBytes;

// Offsets of the table in the supported games' sdk modules; the scan finds it elsewhere.
constexpr std::array<u64, 0> kKnownOffsets{};

// Block facts of formats 0, 1, 37, 73 and 135, as u32 words from the table start.
constexpr std::pair<u32, u32> kSignature[] = {
    {0, 0},        {1, 0},          {2, 0x101},      {4, 0x1000000}, {14, 0x80101},  {16, 0x1000001},
    {446, 0x8080101}, {448, 0x1000004}, {878, 0x404}, {880, 0x1000008}, {1622, 0x404}, {1624, 0x1010010},
};

// Reads each signature word straight from host memory at the candidate address; all of them must
// match.
bool matches(u64 at) {
  for (const auto& [word, value] : kSignature) {
    u32 w;
    std::memcpy(&w, reinterpret_cast<const void*>(at + 4 * u64(word)), 4);
    if (w != value) return false;
  }
  return true;
}

u64 format_table_address() {
  // Found once on first use and cached, a miss as 0, so the scan never repeats.
  static const u64 table = [] {
    const LoadedModule* sdk = module_at(find_symbol("nvnBootstrapLoader"));
    if (!sdk) {
      log("nvn: warning: SDK format table not found; using default 1x1x4 layout");
      return u64(0);
    }
    const ModuleInfo& m = *sdk->info;
    return find_format_table(sdk->base, sdk->base + m.rodata_offset, sdk->base + m.data_offset + m.data_size);
  }();
  return table;
}

u64 ceil_div(u64 a, u64 b) { return (a + b - 1) / b; }
u64 pow2_at_least(u64 v) {
  u64 p = 1;
  while (p < v) p <<= 1;
  return p;
}

struct Storage {
  u64 size;
  u64 alignment;
};

Storage compute(CPU& cpu, u64 builder) {
  auto get = [&](const char* name) -> u32 { return u32(guest_call(cpu, real_proc(cpu, name), {builder})); };
  u32 format = get("nvnTextureBuilderGetFormat");
  u64 width = std::max<u32>(1, get("nvnTextureBuilderGetWidth"));
  u64 height = std::max<u32>(1, get("nvnTextureBuilderGetHeight"));
  u64 depth = std::max<u32>(1, get("nvnTextureBuilderGetDepth"));
  u64 levels = std::max<u32>(1, get("nvnTextureBuilderGetLevels"));
  u64 samples = std::max<u32>(1, get("nvnTextureBuilderGetSamples"));
  u64 stride = get("nvnTextureBuilderGetStride");
  u32 bw, bh, bpb;
  format_block(format, bw, bh, bpb);
  // The sizes are the guest's: a product past 64 bits is refused with size 0, never
  // wrapped into a small size that other textures would then overlap.
  bool fits = true;
  // fits stays false after the first overflow, so every later result is refused.
  auto mul = [&](u64 a, u64 b) {
    u64 r = 0;
    fits = fits && !__builtin_mul_overflow(a, b, &r);
    return r;
  };
  // Rounds v up to a multiple of m through mul, so a rounding that overflows also clears fits.
  auto up = [&](u64 v, u64 m) { return mul(v / m + (v % m != 0), m); };
  auto refused = [&](u64 alignment) {
    static std::atomic<u64> lines{0};
    if (lines.fetch_add(1, std::memory_order_relaxed) < 20)
      log("nvn: texture storage of %llux%llux%llu (format %#x, %llu levels, %llu samples, stride %llu) passes 64 "
          "bits: size 0",
          (ull)width, (ull)height, (ull)depth, format, (ull)levels, (ull)samples, (ull)stride);
    return Storage{0, alignment};
  };
  if (stride) {
    // Pitch-linear: stride times depth times block rows, aligned to 256; stride 5120, depth 1 and
    // 720 rows of 1-texel blocks give 3686400.
    const u64 size = mul(mul(stride, depth), ceil_div(height, bh));
    return fits ? Storage{size, 256} : refused(256);
  }

  // The block height is the power of two covering the block rows over 8, capped at 16; 720 rows
  // give 90 and a block of 16.
  u64 block = pow2_at_least(std::min<u64>(16, ceil_div(ceil_div(height, bh), 8)));
  u64 sum = 0;
  // No level of a 32-bit size is smaller than 1 x 1 past the 32nd: stop there, however
  // many levels the builder claims.
  for (u64 i = 0; i < std::min<u64>(levels, 32); ++i) {
    u64 rows = std::max<u64>(1, ceil_div(height >> i, bh));
    u64 cols = std::max<u64>(1, ceil_div(width >> i, bw));
    // Each level uses the smaller of its own block height and level 0's.
    u64 b = std::min(pow2_at_least(std::min<u64>(16, ceil_div(rows, 8))), block);
    // A level is its rows rounded to whole blocks times its row bytes rounded to 64: a 1280x720
    // level of 4-byte 1x1 blocks gives 768 x 5120 = 3932160 bytes.
    const u64 level = mul(up(rows, 8 * b), up(mul(cols, bpb), 64));
    fits = fits && !__builtin_add_overflow(sum, level, &sum);
  }
  u64 alignment = block * 512;
  // The level sum is rounded to the alignment of block times 512 bytes, then multiplied by depth
  // and samples; the one-level 1280x720 example stays 3932160, with alignment 8192.
  const u64 size = mul(mul(depth, samples), up(sum, alignment));
  return fits ? Storage{size, alignment} : refused(alignment);
}

void nvnTextureBuilderGetStorageSize(CPU& cpu) { cpu.x[0] = compute(cpu, cpu.x[0]).size; }
void nvnTextureBuilderGetStorageAlignment(CPU& cpu) { cpu.x[0] = compute(cpu, cpu.x[0]).alignment; }
// Both storage class getters answer 0.
void nvnTextureBuilderGetStorageClass(CPU& cpu) { cpu.x[0] = 0; }

HleRegistrar g_reg_size("nvnTextureBuilderGetStorageSize", entry_point<nvnTextureBuilderGetStorageSize, Touches::host>);
HleRegistrar g_reg_alignment("nvnTextureBuilderGetStorageAlignment", entry_point<nvnTextureBuilderGetStorageAlignment, Touches::host>);
HleRegistrar g_reg_class("nvnTextureBuilderGetStorageClass", entry_point<nvnTextureBuilderGetStorageClass, Touches::host>);
HleRegistrar g_reg_raw_class("nvnTextureBuilderGetRawStorageClass", entry_point<nvnTextureBuilderGetStorageClass, Touches::host>);

}  // namespace

u64 find_format_table(u64 base, u64 rodata, u64 data_end) {
  for (u64 offset : kKnownOffsets) {
    u64 at = base + offset;
    if (at + kTableBytes <= data_end && matches(at)) {
      log("nvn: format table at sdk+%llx", (ull)offset);
      return at;
    }
  }
  // Scans every 8 bytes from the start of read-only data, as long as a whole table still fits
  // before data_end.
  for (u64 at = rodata; at + kTableBytes <= data_end; at += 8) {
    if (matches(at)) {
      log("nvn: format table found by scan at sdk+%llx", (ull)(at - base));
      return at;
    }
  }
  log("nvn: warning: SDK format table not found; using default 1x1x4 layout");
  return 0;
}

u32 format_block(u32 format, u32& block_width, u32& block_height, u32& bytes_per_block) {
  block_width = block_height = 1;
  bytes_per_block = 4;
  u64 table = format_table_address();
  // Formats at or past the 208 table entries get the defaults.
  if (!table || format >= kEntries) return bytes_per_block;
  const u8* e = reinterpret_cast<const u8*>(table + u64(format) * kEntryBytes);
  // An entry is used only when its width, height and byte counts are all nonzero; otherwise the 1,
  // 1, 4 defaults stand.
  if (e[8] && e[9] && e[16]) {
    block_width = e[8];
    block_height = e[9];
    bytes_per_block = e[16];
  }
  return bytes_per_block;
}

u64 texture_storage_size(CPU& cpu, u64 builder) { return compute(cpu, builder).size; }

}  // namespace nx::nvn
