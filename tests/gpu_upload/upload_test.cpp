// Texture uploads read back from Mesa's CPU device: block-linear and pitch-linear RGBA8,
// BC native or decoded on the host, ASTC decoded on the GPU (or the CPU with NX_ASTC_CPU),
// R11G11B10 widened, alpha-only R8, and the staging and copy-fit rules.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_texture_layout.h"
#include "nvn/resources/image_contents.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_texture_untile.h"
#include "nvn/resources/texture_astc.h"
#include "nvn/resources/texture_astc_gpu.h"
#include "nvn/resources/texture_bc.h"
#include "nvn/resources/texture_upload.h"
#include "platform/os/plat.h"
#include "tests/gpu_upload/upload_fixture.h"
#include "tests/support/child.h"
#include "tests/texture/texture_fixtures.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using test::make_texture;

// Deterministic for a seed: each byte is the low 8 bits of one mt19937 draw, so reruns compare the
// same data.
std::vector<u8> random_bytes(u64 n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (u8& b : v) b = u8(rng());
  return v;
}

// Uploads the texture through ensure_contents and reads level `level` back.
std::vector<u8> uploaded(u64 handle, u32 level, u64 bytes) {
  // The lambda hands ensure_contents' image to read_back; a null image yields an empty vector.
  return test::read_back([&](VkCommandBuffer cb) { return ensure_contents(cb, handle); }, level, bytes);
}

// An unset variable reads as "0"; only a value starting with '0' counts as off.
bool env_on(const char* name) { return plat::env(name).value_or("0").rfind('0', 0) != 0; }

TEST(Upload, Rgba8BlockLinearAndPitchLinearEqualTheirReference) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  // Block-linear, three levels, sizes that are not multiples of a GOB.
  const u32 w = 70, h = 37, levels = 3;
  // Layout of 4-byte single-texel blocks, used here only to size the random guest storage.
  const BlockLinearLayout layout = block_linear_layout(w, h, 1, levels, 1, 1, 4, 0);
  std::vector<u8> storage = random_bytes(layout.tiled_size, 1);
  std::vector<u8> linear;
  // The CPU untiler's output for the same storage is the reference each uploaded level must equal.
  const std::vector<LinearLevel> ref = deswizzle_texture(storage.data(), storage.size(), w, h, 1, levels, 1, 1, 4,
                                                         linear, default_block_height_gobs(h));
  ASSERT_EQ(ref.size(), levels);
  const u64 a = 0x8100000000;
  // The handle doubles as the guest address of the storage; each test uses its own range so
  // textures never collide.
  Texture& t = make_texture(a, storage.data(), w, h);
  t.levels = levels;
  t.storage_size = storage.size();
  t.block_height = default_block_height_gobs(h);
  for (u32 l = 0; l < levels; ++l) {
    SCOPED_TRACE(l);
    const LinearLevel& lv = ref[l];
    // RGBA8, so a level's read-back is width * height * 4 bytes and must match that level's
    // linear_size.
    const std::vector<u8> got = uploaded(a, l, u64(lv.width) * lv.height * 4);
    ASSERT_EQ(got.size(), lv.linear_size);
    EXPECT_EQ(0, std::memcmp(got.data(), linear.data() + lv.linear_offset, got.size()));
  }
  test::drop_texture(a);

  // Pitch-linear rows with a stride wider than the row.
  const u32 pw = 50, ph = 20, stride = 256;
  std::vector<u8> rows = random_bytes(u64(stride) * ph, 2);
  const u64 b = 0x8100000100;
  Texture& p = make_texture(b, rows.data(), pw, ph);
  p.stride = stride;
  p.storage_size = rows.size();
  const std::vector<u8> got = uploaded(b, 0, u64(pw) * ph * 4);
  ASSERT_EQ(got.size(), u64(pw) * ph * 4);
  // Each packed 200-byte row must equal the start of its 256-byte guest row; the bytes after it
  // are never read.
  for (u32 y = 0; y < ph; ++y) EXPECT_EQ(0, std::memcmp(got.data() + y * pw * 4, rows.data() + y * stride, pw * 4)) << y;
  test::drop_texture(b);
}

// NX_TRACE_UPLOADS: uploads of 1 MiB or more count the non-zero bytes among one in 64.
TEST(Upload, TraceUploadsSamplesOneByteIn64) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const bool on = plat::env("NX_TRACE_UPLOADS").has_value();
  // 512 * 512 * 4 bytes is exactly 1 MiB; one byte in 64 gives 16384 samples, and a set byte every
  // 128 bytes makes 8192 of them non-zero, the numbers in the expected log line.
  const u32 w = 512, h = 512;
  std::vector<u8> rows(u64(w) * h * 4, 0);
  for (u64 at = 0; at < rows.size(); at += 128) rows[at] = 1;  // every other sample
  const u64 handle = 0x8100000200;
  Texture& t = make_texture(handle, rows.data(), w, h);
  t.stride = w * 4;
  t.storage_size = rows.size();
  EXPECT_EQ(uploaded(handle, 0, rows.size()), rows);
  test::drop_texture(handle);
  const bool logged = test::run_log().find("nvn: upload 512x512 fmt 0x25 stride 2048: 8192 of 16384 sampled bytes "
                                           "non-zero") != std::string::npos;
  // The line appears only when NX_TRACE_UPLOADS is set, and must not appear otherwise.
  EXPECT_EQ(logged, on);
}

TEST(Upload, PitchLinearReadsNoFurtherThanItsStorage) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  // The storage ends at the last byte before a page nobody may touch; its stride asks for
  // two rows more than it holds.
  const u64 base = 0x7C00000000;
  plat::reserve(base, 0x10000);  // or already reserved with the guest's address space
  // Only the first page is committed; the byte after base + 0x1000 faults if touched.
  ASSERT_TRUE(plat::commit(base, 0x1000));
  const u32 w = 16, h = 8, stride = 64;
  // Six rows of 64 bytes, 384 bytes, while 8 rows are described: the last two lie past the
  // committed page.
  const u64 size = u64(stride) * (h - 2);
  // The storage's last byte is the committed page's last byte.
  u8* data = reinterpret_cast<u8*>(base + 0x1000 - size);
  for (u64 i = 0; i < size; ++i) data[i] = u8(i * 7 + 1);
  const u64 handle = 0x8200000000;
  Texture& t = make_texture(handle, data, w, h);
  t.stride = stride;
  t.storage_size = size;
  const std::vector<u8> got = uploaded(handle, 0, u64(w) * h * 4);
  ASSERT_EQ(got.size(), u64(w) * h * 4);
  for (u32 y = 0; y < h; ++y) {
    SCOPED_TRACE(y);
    // Rows the storage holds match it; the two rows beyond it must come back as zeros rather than
    // be read.
    if (y < h - 2)
      EXPECT_EQ(0, std::memcmp(got.data() + y * w * 4, data + y * stride, w * 4));
    else
      EXPECT_EQ(std::vector<u8>(got.begin() + y * w * 4, got.begin() + (y + 1) * w * 4), std::vector<u8>(w * 4, 0));
  }
  test::drop_texture(handle);
  plat::decommit(base, 0x1000);

  // A render-scaled image does not hold the guest's texel grid: cleared, not uploaded.
  std::vector<u8> full(u64(w) * h * 4, 0x5A);
  Texture& s = make_texture(handle + 0x100, full.data(), w, h);
  s.stride = w * 4;
  s.storage_size = full.size();
  GpuImage* image = image_of(handle + 0x100);
  ASSERT_NE(image, nullptr);
  // Halving the guest size against the image's size marks it render-scaled, so the 0x5A storage
  // must not reach it.
  image->guest_width = w / 2;
  image->guest_height = h / 2;
  const std::vector<u8> cleared = uploaded(handle + 0x100, 0, full.size());
  EXPECT_EQ(cleared, std::vector<u8>(full.size(), 0));
  test::drop_texture(handle + 0x100);
}

TEST(Upload, BcNativeOrDecodedOnTheHost) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  struct Case {
    u32 format, block_bytes;
  };
  u64 handle = 0x8300000000;
  // Each case gives a guest format and its bytes per block; 40 x 24 texels in 4x4 blocks are 10 x
  // 6 blocks.
  for (Case c : {Case{65, 8}, Case{77, 16}}) {
    SCOPED_TRACE(c.format);
    const u32 w = 40, h = 24, bx = 10, by = 6;
    const std::vector<u8> blocks = random_bytes(u64(bx) * by * c.block_bytes, c.format);
    // The block-height in GOBs comes from the count of block rows, not texel rows.
    const u32 gobs = default_block_height_gobs(by);
    std::vector<u8> storage = test::tile(blocks, w, h, 1, 1, 4, 4, c.block_bytes, gobs);
    // The handle is advanced before use, giving each case its own texture.
    Texture& t = make_texture(handle += 0x100, storage.data(), w, h);
    t.format = c.format;
    t.storage_size = storage.size();
    t.block_height = gobs;
    // A format decoded on the host must equal bc_decode of the same blocks; otherwise the image
    // takes the blocks unchanged.
    if (bc_host_decode(c.format)) {
      const u32 d = bc_decoded_bytes(c.format);
      std::vector<u8> ref(u64(w) * h * d);
      bc_decode(c.format, blocks.data(), w, h, 1, ref.data());
      EXPECT_EQ(uploaded(handle, 0, ref.size()), ref);
    } else {
      EXPECT_EQ(uploaded(handle, 0, blocks.size()), blocks) << "native blocks copied as they are";
    }
    test::drop_texture(handle);
  }
}

struct Fp {
  u32 w, h;
};
// Order matters: the ASTC test derives each format number as a base plus the index into this
// table.
constexpr Fp kFootprints[] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6}, {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// One image's blocks: `bx` x `by` of them, the encoded ones from a test image of `seed`.
struct AstcImage {
  u32 bx, by, seed;
};

// Blocks astcenc encodes from the test image, then random ones (a share of them
// void-extent or one-partition headers, HDR and reserved encodings among the rest), then
// void-extent LDR and HDR and an all-zero (reserved) block; for every image of every
// footprint in `sets`. An encoder run costs more in start-up than these few blocks: one
// run per footprint encodes all its images at once, each padded with its edge texels to
// whole blocks and stacked at a block boundary (the encoder codes blocks apart), and the
// footprints' runs go side by side.
std::vector<std::vector<std::vector<u8>>> astc_blocks(const std::vector<std::pair<Fp, std::vector<AstcImage>>>& sets,
                                                      const std::string& dir) {
  struct Placed {
    u32 iw, ih, row0;  // the test image, and its first block row in the stack
  };
  // Per footprint, where each image sits in the stacked encoder input.
  std::vector<std::vector<Placed>> placed(sets.size());
  std::vector<u32> columns(sets.size(), 0);
  std::vector<std::vector<std::string>> runs;
  for (size_t f = 0; f < sets.size(); ++f) {
    const Fp fp = sets[f].first;
    u32 rows = 0;
    for (const AstcImage& im : sets[f].second) {
      // The test image covers half the blocks' texels each way: bx 7 at width 6 gives 21 texels,
      // four block columns.
      const u32 iw = im.bx * fp.w / 2, ih = im.by * fp.h / 2;
      placed[f].push_back({iw, ih, rows});
      // Images stack downward; `rows` counts block rows used so far and becomes the next image's
      // row0.
      rows += (ih + fp.h - 1) / fp.h;
      columns[f] = std::max(columns[f], (iw + fp.w - 1) / fp.w);
    }
    // At least one block each way, so a footprint with no images still gives the encoder a
    // picture.
    const u32 sw = std::max(columns[f], 1u) * fp.w, sh = std::max(rows, 1u) * fp.h;
    std::vector<u8> stack(u64(sw) * sh * 4, 0);
    for (size_t i = 0; i < placed[f].size(); ++i) {
      const Placed& pl = placed[f][i];
      if (pl.iw == 0 || pl.ih == 0) continue;
      const std::vector<u8> img = test::make_test_image(pl.iw, pl.ih, sets[f].second[i].seed);
      const u32 pw = (pl.iw + fp.w - 1) / fp.w * fp.w, ph = (pl.ih + fp.h - 1) / fp.h * fp.h;
      // Pads to whole blocks by clamping coordinates to the last row and column of the image.
      for (u32 y = 0; y < ph; ++y)
        for (u32 x = 0; x < pw; ++x)
          std::memcpy(&stack[(u64(pl.row0 * fp.h + y) * sw + x) * 4],
                      &img[(u64(std::min(y, pl.ih - 1)) * pl.iw + std::min(x, pl.iw - 1)) * 4], 4);
    }
    const std::string name = std::to_string(fp.w) + "x" + std::to_string(fp.h);
    test::write_tga(dir + "/in" + name + ".tga", stack, sw, sh);
    // Block columns of the stack as written, used to index the encoder's output.
    columns[f] = sw / fp.w;
    // One single-threaded encoder run per footprint; the runs go side by side in run_parallel.
    runs.push_back({"/usr/bin/astcenc", "-cl", dir + "/in" + name + ".tga", dir + "/o" + name + ".astc", name, "-fast",
                    "-silent", "-j", "1"});
  }
  EXPECT_TRUE(test::run_parallel(runs));
  std::vector<std::vector<std::vector<u8>>> all(sets.size());
  for (size_t f = 0; f < sets.size(); ++f) {
    const Fp fp = sets[f].first;
    const std::string name = std::to_string(fp.w) + "x" + std::to_string(fp.h);
    const std::string file = test::read_file(dir + "/o" + name + ".astc");
    // Drops the 16-byte .astc file header, leaving the blocks in raster order.
    const std::vector<u8> encoded(file.begin() + std::min<size_t>(16, file.size()), file.end());
    const u32 rows = placed[f].empty() ? 0 : placed[f].back().row0 + (placed[f].back().ih + fp.h - 1) / fp.h;
    // The encoder writes one 16-byte block per block of the stack: columns times block rows.
    EXPECT_EQ(encoded.size(), u64(columns[f]) * std::max(rows, 1u) * 16) << name << ": the encoder's blocks";
    for (size_t i = 0; i < placed[f].size(); ++i) {
      const AstcImage& im = sets[f].second[i];
      const Placed& pl = placed[f][i];
      const u32 ebx = (pl.iw + fp.w - 1) / fp.w;
      std::vector<u8> out(u64(im.bx) * im.by * 16);
      std::mt19937_64 rng(im.seed);
      for (u32 y = 0; y < im.by; ++y)
        for (u32 x = 0; x < im.bx; ++x) {
          u8* b = out.data() + (u64(y) * im.bx + x) * 16;
          // Position of block (x, y) of this image in the stack's block grid.
          const u64 at = (u64(pl.row0 + y) * columns[f] + x) * 16;
          // Only blocks fully inside the test image vertically are taken from the encoder; every
          // other block is generated.
          if (x < ebx && y < pl.ih / fp.h && at + 16 <= encoded.size()) {
            std::memcpy(b, encoded.data() + at, 16);
            continue;
          }
          // Generated blocks come from an rng seeded by the image's seed, so the reference and
          // upload see identical data.
          u64 lo = rng(), hi = rng();
          const u32 n = y * im.bx + x;
          // One block in seven gets the void-extent header share, the next index the one-partition
          // share (the two bits at 11 cleared); the rest stay fully random.
          if (n % 7 == 0) lo = (lo & 0x200) | ~u64(0x3FF) | 0x1FC;
          if (n % 7 == 1) lo &= ~(u64(3) << 11);
          std::memcpy(b, &lo, 8);
          std::memcpy(b + 8, &hi, 8);
        }
      const u8 ve[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB, 0x12, 0x00, 0x34, 0xFF, 0x56, 0xFF, 0xFF};
      // The three last blocks are overwritten, so an image needs at least three blocks.
      std::memcpy(out.data() + out.size() - 48, ve, 16);
      std::memcpy(out.data() + out.size() - 32, ve, 16);
      out[out.size() - 31] |= 0x02;  // HDR void extent
      std::memset(out.data() + out.size() - 16, 0, 16);
      all[f].push_back(std::move(out));
    }
  }
  return all;
}

TEST(Upload, AstcEveryFootprintEqualsTheCpuDecoder) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  test::TempDir dir;
  const bool gpu = !env_on("NX_ASTC_CPU");
  u64 handle = 0x8400000000;
  // Partial blocks at the right and bottom, two levels; the images of both colour spaces
  // encoded first, every footprint at once.
  auto layout_of = [](Fp fp) {
    // Sizes short of whole blocks on the right and bottom: footprint 4x4 gives 25 x 19 texels, 7 x
    // 5 blocks at level 0.
    const u32 w = 7 * fp.w - 3, h = 5 * fp.h - 1;
    return block_linear_layout(w, h, 1, 2, fp.w, fp.h, 16, default_block_height_gobs((h + fp.h - 1) / fp.h));
  };
  std::vector<std::pair<Fp, std::vector<AstcImage>>> sets;
  for (u32 k = 0; k < 14; ++k) {
    const Fp fp = kFootprints[k];
    sets.push_back({fp, {}});
    for (bool srgb : {false, true})
      for (const LinearLevel& lv : layout_of(fp).levels)
        sets.back().second.push_back({lv.blocks_wide, lv.blocks_high, k * 2 + srgb + lv.width});
  }
  const std::vector<std::vector<std::vector<u8>>> blocks = astc_blocks(sets, dir.path());
  for (u32 k = 0; k < 14; ++k) {
    const Fp fp = kFootprints[k];
    for (bool srgb : {false, true}) {
      SCOPED_TRACE(std::to_string(fp.w) + "x" + std::to_string(fp.h) + (srgb ? " sRGB" : ""));
      // Format numbers run in kFootprints order from one base for linear and another for sRGB.
      const u32 format = (srgb ? 135 : 121) + k;
      const u32 w = 7 * fp.w - 3, h = 5 * fp.h - 1, levels = 2;
      const u32 gobs = default_block_height_gobs((h + fp.h - 1) / fp.h);
      const BlockLinearLayout layout = layout_of(fp);
      std::vector<u8> linear(layout.linear_size, 0);
      for (size_t l = 0; l < layout.levels.size(); ++l) {
        const std::vector<u8>& b = blocks[k][srgb * layout.levels.size() + l];
        // Each level's generated blocks are placed at its linear offset, then the whole chain is
        // tiled.
        std::memcpy(linear.data() + layout.levels[l].linear_offset, b.data(), b.size());
      }
      std::vector<u8> storage = test::tile(linear, w, h, 1, levels, fp.w, fp.h, 16, gobs);
      Texture& t = make_texture(handle += 0x100, storage.data(), w, h);
      t.format = format;
      t.levels = levels;
      t.storage_size = storage.size();
      t.block_height = gobs;
      ASSERT_TRUE(astc_decoded(format));
      for (u32 l = 0; l < levels; ++l) {
        const LinearLevel& lv = layout.levels[l];
        std::vector<u8> ref(u64(lv.width) * lv.height * 4);
        // The CPU decoder is the reference; its count of invalid blocks must be non-zero since
        // error and HDR blocks were appended.
        const u64 invalid = astc_decode_image(linear.data() + lv.linear_offset, lv.width, lv.height, 1, fp.w, fp.h,
                                              srgb, ref.data());
        EXPECT_GT(invalid, 0u) << "error and HDR blocks are among them";
        const std::vector<u8> got = uploaded(handle, l, ref.size());
        ASSERT_EQ(got.size(), ref.size());
        u64 first = 0;
        while (first < ref.size() && got[first] == ref[first]) ++first;
        EXPECT_EQ(first, ref.size()) << "level " << l << " differs from byte " << first << " (texel "
                                     << first / 4 % lv.width << "," << first / 4 / lv.width << ")";
      }
      test::drop_texture(handle);
    }
  }
  const std::string log = test::run_log();
  // The log must show the decoder matching NX_ASTC_CPU, and never the other one.
  EXPECT_EQ(log.find("ASTC decoded on the GPU") != std::string::npos, gpu) << log;
  EXPECT_EQ(log.find("ASTC decoded on the CPU") != std::string::npos, !gpu);
}

// The GPU decoder alone, layers included: its staged texels against the CPU decoder.
TEST(Upload, AstcGpuDecoderStagesTheCpuDecodersBytes) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  test::TempDir dir;
  const bool gpu = !env_on("NX_ASTC_CPU");
  const Fp fp{6, 5};
  // At 6x5, 29 x 17 texels round up to 5 x 4 blocks per layer.
  const u32 w = 29, h = 17, layers = 3, bx = 5, by = 4;
  std::vector<u8> linear;
  std::vector<std::pair<Fp, std::vector<AstcImage>>> sets = {{fp, {}}};
  for (u32 l = 0; l < layers; ++l) sets[0].second.push_back({bx, by, 40 + l});
  const std::vector<std::vector<std::vector<u8>>> blocks = astc_blocks(sets, dir.path());
  // The layers' blocks are concatenated, layer after layer, as the decoder reads them.
  for (const std::vector<u8>& b : blocks[0]) linear.insert(linear.end(), b.begin(), b.end());
  std::vector<LinearLevel> levels(1);
  levels[0].width = w;
  levels[0].height = h;
  levels[0].blocks_wide = bx;
  levels[0].blocks_high = by;
  levels[0].linear_size = u64(bx) * by * 16;
  std::vector<u8> ref(u64(w) * h * 4 * layers);
  astc_decode_image(linear.data(), w, h, layers, fp.w, fp.h, false, ref.data());
  Upload out;
  u64 staged = 0;
  bool decoded = false;
  test::submit([&](VkCommandBuffer cb) {
    // Format 124 is 121 plus index 3, the 6x5 entry of kFootprints.
    decoded = decode_astc_gpu(cb, 124, linear, levels, layers, fp.w, fp.h, out, staged);
  });
  ASSERT_EQ(decoded, gpu);
  if (!gpu) return;
  // Staged bytes are the decoded RGBA8 size rounded up to 16: 29 * 17 * 4 * 3 = 5916 becomes 5920.
  ASSERT_EQ(staged, (ref.size() + 15) / 16 * 16);
  // On success the level's linear_size is rewritten to one layer's decoded RGBA8 bytes, 1972 here.
  EXPECT_EQ(levels[0].linear_size, u64(w) * h * 4);
  u64 first = 0;
  while (first < ref.size() && out.host[first] == ref[first]) ++first;
  if (first < ref.size()) {
    const u64 texel = first / 4, x = texel % w, y = texel / w % h, layer = texel / (u64(w) * h);
    // The source block of the first bad texel, located by layer, block row and block column,
    // printed byte by byte.
    const u8* block = linear.data() + ((layer * by + y / fp.h) * bx + x / fp.w) * 16;
    std::string hex;
    for (int i = 0; i < 16; ++i) hex += std::to_string(block[i]) + " ";
    const u8* g = out.host + texel * 4;
    const u8* c = ref.data() + texel * 4;
    ADD_FAILURE() << "texel " << x << "," << y << " layer " << layer << ": GPU " << int(g[0]) << "," << int(g[1]) << ","
                  << int(g[2]) << "," << int(g[3]) << " CPU " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]) << ","
                  << int(c[3]) << " in block " << hex;
  }
}

// Stands in for vkAllocateDescriptorSets so that every allocation fails.
VKAPI_ATTR VkResult VKAPI_CALL no_sets(VkDevice, const VkDescriptorSetAllocateInfo*, VkDescriptorSet*) {
  return VK_ERROR_OUT_OF_POOL_MEMORY;
}

// The GPU path declines where it cannot bind: no descriptor set, or output past what one
// storage binding covers (128 MiB here); the CPU then decodes, correctly.
TEST(Upload, AstcGpuDeclinesWhereItCannotBind) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u32 bw = 4, bh = 4;
  std::vector<u8> linear(4 * 16, 0);
  std::vector<LinearLevel> small(1);
  // One 16 x 4 level of 4 x 1 blocks, 64 bytes.
  small[0] = {0, 4 * 16, 0, 16, 4, 4, 1, 1};
  Upload out;
  u64 staged = 7;
  // The pipeline is made (and warmed up) first, with descriptor sets to be had.
  std::vector<LinearLevel> first = small;
  // A first successful decode builds the pipeline, so the decline below can only come from the
  // failed allocation.
  test::submit([&](VkCommandBuffer cb) { decode_astc_gpu(cb, 121, linear, first, 1, bw, bh, out, staged); });
  staged = 7;
  const auto real = vk::p_vkAllocateDescriptorSets;
  // Swapped through the dispatch pointer and restored right after the one submission.
  vk::p_vkAllocateDescriptorSets = no_sets;
  bool decoded = true;
  test::submit([&](VkCommandBuffer cb) { decoded = decode_astc_gpu(cb, 121, linear, small, 1, bw, bh, out, staged); });
  vk::p_vkAllocateDescriptorSets = real;
  EXPECT_FALSE(decoded);
  // A declined decode leaves staged and the levels exactly as given.
  EXPECT_EQ(staged, 7u);
  EXPECT_EQ(small[0].width, 16u) << "levels unchanged";

  // A device that runs on the CPU takes 256 x 256 texels at most: one block row more is
  // decoded on the CPU.
  VkPhysicalDeviceProperties props{};
  vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
  // Only on a CPU device with the GPU decoder enabled: 64 blocks wide is 256 texels, 64 rows are
  // 256 tall, 65 rows are 260.
  if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && !env_on("NX_ASTC_CPU")) {
    for (u32 rows : {64u, 65u}) {
      std::vector<u8> blocks(u64(64) * rows * 16);
      const u8 ve[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x11, 0, 0x22, 0, 0x33, 0, 0x44};
      for (u64 i = 0; i < u64(64) * rows; ++i) std::memcpy(blocks.data() + i * 16, ve, 16);
      std::vector<LinearLevel> lv(1);
      lv[0] = {0, blocks.size(), 0, 256, rows * 4, 64, rows, 1};
      test::submit([&](VkCommandBuffer cb) { decoded = decode_astc_gpu(cb, 121, blocks, lv, 1, bw, bh, out, staged); });
      EXPECT_EQ(decoded, rows == 64) << rows;
    }
  }

  // 5800 x 5800 texels are 134,560,000 bytes of RGBA8, past 128 MiB.
  const u32 w = 5800, h = 5800, bx = w / bw, by = h / bh;
  std::vector<u8> blocks(u64(bx) * by * 16);
  const u8 ve[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x11, 0, 0x22, 0, 0x33, 0, 0x44};
  for (u64 i = 0; i < u64(bx) * by; ++i) std::memcpy(blocks.data() + i * 16, ve, 16);
  // The last block row differs: a one-partition block astcenc would never write, decoded
  // by the CPU decoder for the reference.
  std::mt19937_64 rng(9);
  for (u64 i = u64(bx) * (by - 1); i < u64(bx) * by; ++i) {
    u64 lo = rng() & ~(u64(3) << 11), hi = rng();
    std::memcpy(blocks.data() + i * 16, &lo, 8);
    std::memcpy(blocks.data() + i * 16 + 8, &hi, 8);
  }
  std::vector<LinearLevel> big(1);
  // A level of 5800 x 5800 texels in 1450 x 1450 blocks of 4x4.
  big[0] = {0, blocks.size(), 0, w, h, bx, by, 1};
  // Declines on output size alone, before any full upload is tried.
  test::submit([&](VkCommandBuffer cb) { decoded = decode_astc_gpu(cb, 121, blocks, big, 1, bw, bh, out, staged); });
  EXPECT_FALSE(decoded);

  const u32 gobs = default_block_height_gobs(by);
  // The same blocks through the full upload path, which must fall back to the CPU decoder.
  std::vector<u8> storage = test::tile(blocks, w, h, 1, 1, bw, bh, 16, gobs);
  blocks.shrink_to_fit();
  const u64 handle = 0x8500000000;
  Texture& t = make_texture(handle, storage.data(), w, h);
  t.format = 121;
  t.storage_size = storage.size();
  t.block_height = gobs;
  const std::vector<u8> got = uploaded(handle, 0, u64(w) * h * 4);
  ASSERT_EQ(got.size(), u64(w) * h * 4);
  const u8 flat[4] = {0x11, 0x22, 0x33, 0x44};
  // Rows 0, 2900 and 5795 all lie in the void-extent block rows; byte 40 is texel 10.
  for (u64 y : {u64(0), u64(h / 2), u64(h - bh - 1)}) EXPECT_EQ(0, std::memcmp(got.data() + y * w * 4 + 40, flat, 4)) << y;
  // Every 97th block of the random last row is checked against the CPU decoder's single-block
  // output.
  for (u32 c = 0; c < bx; c += 97) {
    u8 texels[16 * 4];
    astc_decode_block(blocks.data() + (u64(by - 1) * bx + c) * 16, bw, bh, false, texels);
    for (u32 y = 0; y < bh; ++y)
      EXPECT_EQ(0, std::memcmp(got.data() + ((u64(h - bh + y) * w) + c * bw) * 4, texels + y * bw * 4, bw * 4))
          << "block " << c << " row " << y;
  }
  test::drop_texture(handle);
}

TEST(Upload, R11G11B10IsWidenedToHalfFloatsExactly) {
  // Packed 0, a NaN red and 1.0 red.
  const u32 packed[3] = {0, 0x7FF, 0x3C0};
  u16 half[12];
  // Three packed texels widen to twelve halves, four per texel.
  widen_r11g11b10(reinterpret_cast<const u8*>(packed), reinterpret_cast<u8*>(half), 3);
  const u16 want[12] = {0, 0, 0, 0x3C00, 0x7FF0, 0, 0, 0x3C00, 0x3C00, 0, 0, 0x3C00};
  EXPECT_EQ(0, std::memcmp(half, want, sizeof want));

  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const bool narrow = plat::env("NX_R11G11B10_NARROW").has_value();
  const u32 w = 24, h = 12;
  std::vector<u8> linear = random_bytes(u64(w) * h * 4, 5);
  const u32 gobs = default_block_height_gobs(h);
  std::vector<u8> storage = test::tile(linear, w, h, 1, 1, 1, 1, 4, gobs);
  // Pitch-linear with a stride shorter than the row: the rest of each row stays 0.
  const u32 stride = 64;
  std::vector<u8> rows = random_bytes(u64(stride) * h, 6);
  const u64 bl = 0x8600000000, pl = 0x8600000100;
  Texture& a = make_texture(bl, storage.data(), w, h);
  a.format = 63;
  a.storage_size = storage.size();
  a.block_height = gobs;
  Texture& b = make_texture(pl, rows.data(), w, h);
  b.format = 63;
  b.stride = stride;
  b.storage_size = rows.size();
  GpuImage* image = image_of(bl);
  ASSERT_NE(image, nullptr);
  // Three outcomes: a native packed image takes the bytes as stored; with NX_R11G11B10_NARROW the
  // unwidened staging is too short and the image is cleared; otherwise it is widened.
  if (image->format != VK_FORMAT_R16G16B16A16_SFLOAT) {
    EXPECT_EQ(image->format, VK_FORMAT_B10G11R11_UFLOAT_PACK32);
    EXPECT_EQ(uploaded(bl, 0, linear.size()), linear) << "native: as stored";
  } else if (narrow) {
    EXPECT_EQ(uploaded(bl, 0, u64(w) * h * 8), std::vector<u8>(u64(w) * h * 8, 0))
        << "staged unwidened: too short for the image, cleared";
    EXPECT_NE(test::run_log().find("upload short: texture 24x12 format 0x3f"), std::string::npos);
  } else {
    std::vector<u8> ref(u64(w) * h * 8);
    widen_r11g11b10(linear.data(), ref.data(), u64(w) * h);
    EXPECT_EQ(uploaded(bl, 0, ref.size()), ref);
    std::vector<u8> pref(u64(w) * h * 8, 0);
    // Each 64-byte pitch row widens only 16 of its 24 texels; the other 8 stay zero in the
    // reference.
    for (u32 y = 0; y < h; ++y) widen_r11g11b10(rows.data() + y * stride, pref.data() + y * w * 8, stride / 4);
    EXPECT_EQ(uploaded(pl, 0, pref.size()), pref);
  }
  test::drop_texture(bl);
  test::drop_texture(pl);
}

TEST(Upload, AlphaOnlyR8BecomesWhiteWithAlpha) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  struct Case {
    const char* name;
    u32 storage, rows;  // storage bytes, rows it holds
  };
  u64 handle = 0x8700000000;
  // A 4 x 4 one-byte texture; the second case's storage ends after three 4-byte rows.
  for (Case c : {Case{"whole", 16, 4}, Case{"three rows", 12, 3}}) {
    SCOPED_TRACE(c.name);
    std::vector<u8> data(16);
    for (u32 i = 0; i < 16; ++i) data[i] = u8(0x80 + i);
    Texture& t = make_texture(handle += 0x100, data.data(), 4, 4);
    t.format = 1;
    t.stride = 4;
    t.storage_size = c.storage;
    t.view_swizzle.store(0x02010101);
    const std::vector<u8> got = uploaded(handle, 0, 64);
    ASSERT_EQ(got.size(), 64u);
    for (u32 i = 0; i < 16; ++i) {
      // Held texels read white with their stored byte as alpha; the missing row is all zero,
      // colour included.
      const bool held = i / 4 < c.rows;
      const u8 want[4] = {u8(held ? 255 : 0), u8(held ? 255 : 0), u8(held ? 255 : 0), u8(held ? 0x80 + i : 0)};
      EXPECT_EQ(0, std::memcmp(got.data() + i * 4, want, 4)) << i;
    }
    test::drop_texture(handle);
  }
}

TEST(Upload, GuardAndStagingRules) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const bool off = plat::env("NX_NO_UPLOAD_GUARD").has_value();
  Texture& t = make_texture(0x8800000000, nullptr, 8, 8);
  t.format = 200;
  VkBufferImageCopy r{};
  r.bufferOffset = 1000;
  r.imageSubresource.layerCount = 2;
  r.imageExtent = {8, 8, 1};
  // Two layers of 8 x 8 texels at 4 bytes each: 512 bytes.
  const u64 need = 2 * 8 * 8 * 4;
  EXPECT_TRUE(copies_fit(t, &r, 1, 1000, need, 1, 1, 4));
  EXPECT_EQ(copies_fit(t, &r, 1, 1000, need - 1, 1, 1, 4), off);
  // Called twice with the same short size so the log can be checked for a single line.
  EXPECT_EQ(copies_fit(t, &r, 1, 1000, need - 1, 1, 1, 4), off);
  const std::string log = test::run_log();
  const std::string line = "upload short: texture 8x8 format 0xc8 reads 512 bytes, 511 staged";
  const size_t at = log.find(line);
  EXPECT_EQ(at != std::string::npos, !off);
  if (at != std::string::npos) {
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once per format";
  }
  EXPECT_TRUE(copies_fit(t, nullptr, 0, 0, 0, 1, 1, 4)) << "no regions";
  // Block rows: a 4x4 block format with a row length wider than the extent.
  r.bufferRowLength = 16;
  r.imageSubresource.layerCount = 1;
  // 16-texel rows of 4x4 blocks are 4 blocks each; an 8 x 8 extent is 2 x 2 blocks, so one full
  // block row plus two blocks, 6 * 16 = 96 bytes.
  EXPECT_TRUE(copies_fit(t, &r, 1, 1000, (1 * 4 + 2) * 16, 4, 4, 16));

  const u64 ring = 256ull << 20, mib = 1ull << 20;
  EXPECT_FALSE(staging_wanted(mib, ring, 0, false));
  EXPECT_TRUE(staging_wanted(40 * mib, ring, 0, false));
  // 63 MiB already taken plus 2 MiB passes 64 MiB, a quarter of the 256 MiB ring.
  EXPECT_TRUE(staging_wanted(2 * mib, ring, 63 * mib, false)) << "past a quarter of the ring";
  EXPECT_TRUE(staging_wanted(mib, 0, 0, false)) << "synchronous mode";
  EXPECT_TRUE(staging_wanted(mib, ring, 0, true));
  test::drop_texture(0x8800000000);
}

// Where untiled data is staged: the ring, or a buffer of its own, by size and switches.
TEST(Upload, StagingFollowsItsSwitches) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const bool ring_only = plat::env("NX_STAGING_RING").has_value();
  const bool min_zero = plat::env("NX_STAGING_MIN").value_or("").rfind('0', 0) == 0;
  const u64 mib = 1ull << 20;
  bool own[3] = {};
  test::submit([&](VkCommandBuffer) {
    // A small allocation shows which buffer is the ring, so each staging result can be classed as
    // ring or its own.
    const VkBuffer ring = upload_alloc(16, 16).buffer;
    ASSERT_NE(ring, VK_NULL_HANDLE);
    const u64 sizes[3] = {mib / 2, 2 * mib, 40 * mib};
    for (int i = 0; i < 3; ++i) {
      const Upload up = texture_staging(sizes[i]);
      ASSERT_NE(up.host, nullptr);
      own[i] = up.buffer != ring;
    }
  });
  EXPECT_FALSE(own[0]) << "below 1 MiB: always the ring";
  // At 2 MiB a buffer of its own is used only when not forced to the ring and either
  // NX_STAGING_MIN starts with '0' or the frame ring has no size.
  EXPECT_EQ(own[1], !ring_only && (min_zero || frame_ring_size() == 0));
  // At 40 MiB a buffer of its own is used unless NX_STAGING_RING forces the ring.
  EXPECT_EQ(own[2], !ring_only);
}

}  // namespace
}  // namespace nx::nvn
