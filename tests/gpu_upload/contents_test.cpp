// Image contents before sampling: clears of never-written render targets, uploads after
// CPU changes, texel writes clipped to the image, and the readiness counters.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_texture_layout.h"
#include "nvn/resources/image_contents.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_texture_untile.h"
#include "nvn/resources/texture_upload.h"
#include "platform/os/plat.h"
#include "tests/gpu_upload/upload_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using test::make_texture;

// Records ensure_contents, which performs any clear, upload or texel-write pass the image needs,
// in a submission. It then reads back `bytes` bytes of level `level`.
std::vector<u8> contents(u64 handle, u32 level, u64 bytes) {
  return test::read_back([&](VkCommandBuffer cb) { return ensure_contents(cb, handle); }, level, bytes);
}

std::vector<u8> filled(u64 n, u8 v) { return std::vector<u8>(n, v); }

// A compressible render target (flags 8) backed by guest data is cleared rather than filled from
// guest memory. NX_ALIAS_MAGENTA selects a magenta clear colour instead of zero, and NX_RT_UPLOAD
// makes it upload the 0x5A guest bytes instead.
TEST(Contents, CompressibleTargetIsClearedNotUploaded) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const bool magenta = plat::env("NX_ALIAS_MAGENTA").has_value();
  const bool rt_upload = plat::env("NX_RT_UPLOAD").has_value();
  std::vector<u8> data = filled(16 * 16 * 4, 0x5A);
  const u64 h = 0x9100000000;
  Texture& t = make_texture(h, data.data(), 16, 16);
  t.stride = 64;
  t.flags = 8;
  const std::vector<u8> got = contents(h, 0, data.size());
  ASSERT_EQ(got.size(), data.size());
  // Magenta is bytes 255, 0, 255, 255. Without it every byte is 0, alpha included.
  u8 want[4] = {u8(magenta ? 255 : 0), 0, u8(magenta ? 255 : 0), u8(magenta ? 255 : 0)};
  if (rt_upload) std::memset(want, 0x5A, 4);  // uploaded from guest memory instead
  // All 256 texels of the 16 x 16 image must match the expected four bytes.
  for (u32 i = 0; i < 256; ++i) ASSERT_EQ(0, std::memcmp(got.data() + i * 4, want, 4)) << i;
  // The image is marked uploaded even when it was filled by a clear.
  EXPECT_EQ(t.image.load()->uploaded, 1u);
  test::drop_texture(h);
}

// An upload is repeated only when the texture is marked stale. After texel writes have been
// applied, a later stale mark no longer re-uploads unless NX_TEXELS_REUPLOAD is set.
TEST(Contents, DirtyReuploadsUnlessTexelWritesWereApplied) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const bool reupload = plat::env("NX_TEXELS_REUPLOAD").has_value();
  std::vector<u8> data = filled(8 * 8 * 4, 1);
  const u64 h = 0x9200000000;
  Texture& t = make_texture(h, data.data(), 8, 8);
  t.stride = 32;
  EXPECT_EQ(contents(h, 0, data.size()), data);
  std::fill(data.begin(), data.end(), 2);
  // Guest memory now holds 2s, but nothing marked the texture stale, so the image keeps the 1s.
  EXPECT_EQ(contents(h, 0, data.size()), filled(data.size(), 1)) << "not dirty: kept";
  t.stale.store(1);
  EXPECT_EQ(contents(h, 0, data.size()), data) << "dirty: uploaded again";

  // Texel-write fields, as used across these tests: level, x, y, first layer, width, height, layer
  // count, bytes. This one writes the four bytes of texel (0, 0).
  t.texel_writes.push_back({0, 0, 0, 0, 1, 1, 1, {9, 9, 9, 9}});
  t.texel_writes_pending = 1;
  std::vector<u8> written = data;
  std::fill(written.begin(), written.begin() + 4, 9);
  EXPECT_EQ(contents(h, 0, data.size()), written);
  std::fill(data.begin(), data.end(), 3);
  t.stale.store(1);
  // Without the variable, the 3s in guest memory are ignored and the texel-written contents stay.
  EXPECT_EQ(contents(h, 0, data.size()), reupload ? data : written);
  test::drop_texture(h);
}

// Texel writes of a stencil-only texture go into its stencil aspect, on top of the
// upload they follow (synchronization validation sees the two ordered).
TEST(Contents, StencilTexelWritesLandInTheStencilAspect) {
  // On an S8 texture, one byte per texel, texel writes go to the stencil aspect after the upload.
  // They are applied in queue order, so a later write overrides an earlier one.
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  std::vector<u8> data = filled(8 * 8, 7);
  const u64 h = 0x9250000000;
  Texture& t = make_texture(h, data.data(), 8, 8);
  t.format = 49;  // S8
  t.stride = 8;
  t.texel_writes.push_back({0, 2, 0, 0, 2, 2, 1, {1, 2, 3, 4}});
  // The first write covers x 2 to 3 and y 0 to 1 with 1, 2, 3, 4. This one replaces the 4 at (3,
  // 1) with 9.
  t.texel_writes.push_back({0, 3, 1, 0, 1, 1, 1, {9}});  // over the first write
  t.texel_writes_pending = 1;
  GpuImage* image = image_of(h);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->aspect, VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT));
  const std::vector<u8> got = contents(h, 0, data.size());
  ASSERT_EQ(got.size(), data.size());
  std::vector<u8> want = data;
  // Row 1 starts at byte 8, so (2, 1) is index 10 and (3, 1) is index 11.
  want[2] = 1, want[3] = 2, want[8 + 2] = 3, want[8 + 3] = 9;
  EXPECT_EQ(got, want);
  test::drop_texture(h);
}

// Once the GPU has rendered into an image, a stale mark no longer brings guest memory back, so the
// earlier 4s survive.
TEST(Contents, RenderedImageIsNeverUploadedAgain) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  std::vector<u8> data = filled(8 * 4 * 4, 4);
  const u64 h = 0x9300000000;
  Texture& t = make_texture(h, data.data(), 8, 4);
  t.stride = 32;
  EXPECT_EQ(contents(h, 0, data.size()), data);
  t.image.load()->rendered = 1;
  std::fill(data.begin(), data.end(), 5);
  t.stale.store(1);
  EXPECT_EQ(contents(h, 0, data.size()), filled(data.size(), 4));
  test::drop_texture(h);
}

// Texel writes are clipped to the image's levels, layers and extent. Writes whose byte count does
// not cover their region, or whose level does not exist, are dropped and counted.
TEST(Contents, TexelWritesAreClippedToTheImageAndChecked) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u32 w = 8, hgt = 8, layers = 4, levels = 3;
  // The storage is sized by the block-linear layout of all 4 layers and 3 levels, so every write
  // below lands inside guest storage.
  const BlockLinearLayout layout = block_linear_layout(w, hgt, layers, levels, 1, 1, 4, 0);
  std::vector<u8> storage(layout.tiled_size, 0);
  const u64 h = 0x9400000000;
  Texture& t = make_texture(h, storage.data(), w, hgt);
  t.target = 4;
  t.depth = layers;
  t.levels = levels;
  t.storage_size = storage.size();
  t.block_height = default_block_height_gobs(hgt);
  auto bytes = [](u32 n, u8 first) {
    std::vector<u8> v(n);
    for (u32 i = 0; i < n; ++i) v[i] = u8(first + i);
    return v;
  };
  const u64 dropped = texel_writes_dropped();
  // Layers 1 and 2, whole level.
  t.texel_writes.push_back({0, 0, 0, 1, w, hgt, 2, filled(w * hgt * 4 * 2, 0x11)});
  // Level 5 of a 3-level image: dropped.
  t.texel_writes.push_back({5, 0, 0, 0, 1, 1, 1, filled(4, 0x22)});
  // 4 x 4 at (6, 6) of layer 0: only its 2 x 2 inside the level.
  t.texel_writes.push_back({0, 6, 6, 0, 4, 4, 1, bytes(64, 0x40)});
  // Bytes that do not cover their region: dropped.
  t.texel_writes.push_back({0, 0, 0, 0, w, hgt, 1, filled(10, 0x33)});
  // Layers 3 to 5 of a 4-layer image: layer 3 only.
  t.texel_writes.push_back({0, 0, 0, 3, 1, 1, 3, filled(12, 0x44)});
  t.texel_writes_pending = 1;
  const std::vector<u8> got = contents(h, 0, u64(w) * hgt * 4 * layers);
  ASSERT_EQ(got.size(), u64(w) * hgt * 4 * layers);
  const u64 layer_bytes = u64(w) * hgt * 4;
  // Offset of a texel in the read-back data. For example, texel(0, 6, 7) = (7 x 8 + 6) x 4 = 248.
  auto texel = [&](u32 layer, u32 x, u32 y) { return got.data() + layer * layer_bytes + (y * w + x) * 4; };
  for (u32 layer : {1u, 2u})
    EXPECT_EQ(std::vector<u8>(texel(layer, 0, 0), texel(layer, 0, 0) + layer_bytes), filled(layer_bytes, 0x11));
  // Clipped to 2 x 2, row y = 6 takes bytes 0 to 7 of the region's first row.
  EXPECT_EQ(0, std::memcmp(texel(0, 6, 6), bytes(64, 0x40).data(), 8));
  // Row y = 7 takes the region's second row, which begins 4 texels x 4 bytes = 16 bytes in.
  EXPECT_EQ(0, std::memcmp(texel(0, 6, 7), bytes(64, 0x40).data() + 16, 8));
  EXPECT_EQ(*texel(0, 5, 6), 0) << "nothing left of the region";
  // That write supplied 10 bytes where 8 x 8 x 4 = 256 were needed, so nothing from it was copied.
  EXPECT_EQ(*texel(0, 0, 0), 0) << "the short write was not copied";
  // Only layer 3 exists of layers 3 to 5, so only the first 4 of the 12 bytes are used.
  EXPECT_EQ(*texel(3, 0, 0), 0x44);
  EXPECT_EQ(*texel(3, 1, 0), 0);
  // Two writes count as dropped: the level-5 write and the short write. The clipped writes are not
  // counted.
  EXPECT_EQ(texel_writes_dropped(), dropped + 2);
  EXPECT_EQ(t.image.load()->texel_writes, 1u);
  // Applying the writes empties the texture's queue.
  EXPECT_TRUE(t.texel_writes.empty());

  // A render-scaled image does not hold the guest's grid: its writes are dropped.
  std::vector<u8> data = filled(16 * 16 * 4, 0);
  const u64 s = 0x9400000100;
  Texture& scaled = make_texture(s, data.data(), 16, 16);
  scaled.stride = 64;
  GpuImage* image = image_of(s);
  ASSERT_NE(image, nullptr);
  // A guest size of 8 x 8 on a 16 x 16 image makes it render-scaled. The one-texel write is
  // therefore dropped and the counter rises to three.
  image->guest_width = 8;
  image->guest_height = 8;
  scaled.texel_writes.push_back({0, 0, 0, 0, 1, 1, 1, filled(4, 0x55)});
  scaled.texel_writes_pending = 1;
  test::submit([&](VkCommandBuffer cb) { apply_texel_writes(cb, scaled, *image); });
  EXPECT_EQ(texel_writes_dropped(), dropped + 3);
  test::drop_texture(h);
  test::drop_texture(s);
}

// Hook state shared by the clear tests. The wrappers count each clear and then forward it to the
// saved driver entry point.
u64 g_depth_clears = 0, g_colour_clears = 0;
PFN_vkCmdClearDepthStencilImage g_real_depth_clear = nullptr;
PFN_vkCmdClearColorImage g_real_colour_clear = nullptr;
VKAPI_ATTR void VKAPI_CALL counted_depth_clear(VkCommandBuffer cb, VkImage i, VkImageLayout l,
                                               const VkClearDepthStencilValue* v, uint32_t n,
                                               const VkImageSubresourceRange* r) {
  ++g_depth_clears;
  g_real_depth_clear(cb, i, l, v, n, r);
}
VKAPI_ATTR void VKAPI_CALL counted_colour_clear(VkCommandBuffer cb, VkImage i, VkImageLayout l,
                                                const VkClearColorValue* v, uint32_t n,
                                                const VkImageSubresourceRange* r) {
  ++g_colour_clears;
  g_real_colour_clear(cb, i, l, v, n, r);
}

// Images with no guest data still end up in a defined layout. A colour image is cleared once. A
// depth image is moved to TRANSFER_DST and marked uploaded without a clear.
TEST(Contents, ImagesWithoutStorageGetADefinedLayout) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  g_real_depth_clear = vk::p_vkCmdClearDepthStencilImage;
  g_real_colour_clear = vk::p_vkCmdClearColorImage;
  vk::p_vkCmdClearDepthStencilImage = counted_depth_clear;
  vk::p_vkCmdClearColorImage = counted_colour_clear;
  const u64 d = 0x9500000000, c = 0x9500000100;
  make_texture(d, nullptr, 16, 16).format = 50;
  make_texture(c, nullptr, 16, 16);
  GpuImage* depth = nullptr;
  GpuImage* colour = nullptr;
  test::submit([&](VkCommandBuffer cb) {
    depth = ensure_contents(cb, d);
    colour = ensure_contents(cb, c);
  });
  // The real entry points are restored right after the submission and before any ASSERT, so a
  // failing assertion cannot leave the hooks installed for other tests.
  vk::p_vkCmdClearDepthStencilImage = g_real_depth_clear;
  vk::p_vkCmdClearColorImage = g_real_colour_clear;
  ASSERT_NE(depth, nullptr);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(depth->layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  EXPECT_EQ(g_depth_clears, 0u) << "a depth image nothing touched is not cleared";
  EXPECT_EQ(g_colour_clears, 1u) << "a colour one is, once";
  EXPECT_EQ(depth->uploaded, 1u);
  test::drop_texture(d);
  test::drop_texture(c);
}

// Clears are not valid on compressed images: they get zero blocks by a copy instead.
TEST(Contents, CompressedImagesAreFilledWithZeroBlocksNotCleared) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  g_real_colour_clear = vk::p_vkCmdClearColorImage;
  vk::p_vkCmdClearColorImage = counted_colour_clear;
  // The clear counter is global across tests, so only its change within this test is checked.
  const u32 before = g_colour_clears;
  std::vector<u8> data = filled(32 * 32, 0x5A);
  struct Case {
    u32 format;
    u64 bytes;  // of level 0
    bool storage, compressible;
  };
  u64 h = 0x9600000000;
  // Two formats without storage, plus one with storage and the compressible flag. c.bytes is the
  // level-0 size to read back, and it must come back as all zeros.
  for (const Case c : {Case{65, 8 * 8 * 8, false, false}, Case{77, 8 * 8 * 16, false, false},
                       Case{65, 8 * 8 * 8, true, true}}) {
    SCOPED_TRACE(c.format);
    Texture& t = make_texture(h += 0x100, c.storage ? data.data() : nullptr, 32, 32);
    t.format = c.format;
    t.flags = c.compressible ? 8 : 0;
    if (c.storage) t.stride = 64;
    const GpuImage* image = image_of(h);
    ASSERT_NE(image, nullptr);
    u32 bw, bh, bytes;
    // When the device format is not block-compressed, the texture was decoded on the host. That
    // case is skipped before ensure_contents, so it causes no clear.
    if (!compressed_block(image->format, bw, bh, bytes)) {
      test::drop_texture(h);
      continue;  // decoded on the host: an RGBA8 image
    }
    const std::vector<u8> got = contents(h, 0, c.bytes);
    ASSERT_EQ(got.size(), c.bytes);
    EXPECT_EQ(got, filled(c.bytes, 0));
    test::drop_texture(h);
  }
  vk::p_vkCmdClearColorImage = g_real_colour_clear;
  // No colour clear was recorded for any case, so the zero blocks came from copies.
  EXPECT_EQ(g_colour_clears, before);
}

// sampled_ready increments exactly one g_not_ready counter, the one for the first reason that
// applies. The order is: no image, stale, pending texel writes, rendered but not in GENERAL, not
// uploaded, uploaded but still in TRANSFER_DST. A rendered image in GENERAL is ready even when
// stale.
TEST(Contents, SampledReadyCountsTheFirstReason) {
  test::upload_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  struct Case {
    const char* name;
    bool image, stale, pending, rendered, uploaded;
    VkImageLayout layout;
    int counter;  // -1: ready
  };
  const Case table[] = {
      {"no image", false, false, false, false, false, VK_IMAGE_LAYOUT_UNDEFINED, 0},
      {"dirty", true, true, false, false, true, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 1},
      {"texel writes", true, false, true, false, true, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 2},
      {"rendered, read-only", true, false, false, true, false, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 3},
      {"rendered, general", true, false, false, true, false, VK_IMAGE_LAYOUT_GENERAL, -1},
      {"rendered and dirty", true, true, false, true, false, VK_IMAGE_LAYOUT_GENERAL, -1},
      {"not uploaded", true, false, false, false, false, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 4},
      {"uploaded, transfer", true, false, false, false, true, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 5},
      {"uploaded, read-only", true, false, false, false, true, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, -1},
  };
  std::vector<u8> data(64 * 4);
  u64 h = 0x9600000000;
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Texture& t = make_texture(h += 0x100, data.data(), 8, 8);
    t.offset = h;
    // The GpuImage is made only when the case needs one. Without image_of the texture has no
    // image, which gives the "no image" case.
    if (c.image) {
      GpuImage* image = image_of(h);
      ASSERT_NE(image, nullptr);
      image->rendered = c.rendered;
      image->uploaded = c.uploaded;
      image->layout = c.layout;
    }
    t.stale.store(c.stale);
    t.texel_writes_pending = c.pending;
    u64 before[6];
    // A snapshot of the counters, so only the change caused by this one sampled_ready call is
    // compared.
    std::memcpy(before, g_not_ready, sizeof before);
    EXPECT_EQ(sampled_ready(h), c.counter < 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g_not_ready[i] - before[i], i == c.counter ? 1u : 0u) << i;
    if (GpuImage* image = t.image.load().get()) image->rendered = 0;
    t.texel_writes_pending = 0;
    test::drop_texture(h);
  }
  // A handle with no texture is never ready.
  EXPECT_FALSE(sampled_ready(0x96ffffff00));
  sampled_ready_log();
  // sampled_ready_log writes a summary of the counters to the run log.
  EXPECT_NE(test::run_log().find("nvn passes: textures not ready: "), std::string::npos);
}

}  // namespace
}  // namespace nx::nvn
