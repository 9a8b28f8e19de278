// Depth-compare twins of colour shadow maps: the twin's depth equals the colour image's
// first channel, is refreshed only after a new pass serial, and dies with its image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/compare_twin.h"
#include "nvn/resources/image_contents.h"
#include "nvn/resources/image_memory.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "tests/gpu_upload/upload_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using test::make_texture;

// Buffer-to-image copies into depth images: the twin's refreshes, and its handle.
u64 g_depth_copies = 0;
// Records the destination of the latest buffer-to-image copy into a depth aspect. twin_depth reads
// that image back, and g_depth_copies counts refreshes.
VkImage g_depth_target = VK_NULL_HANDLE;
PFN_vkCmdCopyBufferToImage g_real_copy = nullptr;
VKAPI_ATTR void VKAPI_CALL watched_copy(VkCommandBuffer cb, VkBuffer b, VkImage i, VkImageLayout l, uint32_t n,
                                        const VkBufferImageCopy* r) {
  // Only the first region's aspect is checked. A copy with no regions is forwarded without being
  // counted.
  if (n && r[0].imageSubresource.aspectMask == VK_IMAGE_ASPECT_DEPTH_BIT) {
    ++g_depth_copies;
    g_depth_target = i;
  }
  g_real_copy(cb, b, i, l, n, r);
}

// Twins are off only when NX_COMPARE_TWIN starts with '0'. When it is unset, value_or gives an
// empty string, rfind returns npos, and the twins stay on.
bool twins_off() { return plat::env("NX_COMPARE_TWIN").value_or("").rfind('0', 0) == 0; }

// The twin's depth, read back.
std::vector<float> twin_depth(const GpuImage& colour) {
  // A GpuImage record over the last copied depth image, as D32 float at the colour image's size,
  // so read_back can copy its texels out.
  GpuImage depth;
  depth.image = g_depth_target;
  depth.aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  depth.format = VK_FORMAT_D32_SFLOAT;
  depth.width = colour.width;
  depth.height = colour.height;
  depth.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  const u64 bytes = u64(colour.width) * colour.height * 4;
  std::vector<u8> raw = test::read_back(
      [&](VkCommandBuffer) { return &depth; }, 0, bytes);
  // read_back changed the record's layout. This moves the image back to shader read-only, the
  // layout the record started in.
  test::submit([&](VkCommandBuffer cb) { transition(cb, depth, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL); });
  std::vector<float> out(raw.size() / 4);
  // Each four read-back bytes form one D32 float.
  std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

// Hooks the buffer-to-image copy for every test. TearDown restores it even when an assertion ends
// the test early.
struct TwinTest : ::testing::Test {
  void SetUp() override {
    test::upload_device_up();
    g_real_copy = vk::p_vkCmdCopyBufferToImage;
    vk::p_vkCmdCopyBufferToImage = watched_copy;
  }
  void TearDown() override { vk::p_vkCmdCopyBufferToImage = g_real_copy; }
};

TEST_F(TwinTest, R32FloatTwinFollowsItsImageByPassSerial) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u32 w = 16, h = 8;
  std::vector<float> texels(w * h);
  // A gradient of 0, 1/128, 2/128 and so on, so that each depth texel can be checked exactly.
  for (u32 i = 0; i < w * h; ++i) texels[i] = float(i) / float(w * h);
  const u64 handle = 0xA100000000;
  Texture& t = make_texture(handle, reinterpret_cast<u8*>(texels.data()), w, h);
  t.format = 10;
  t.stride = w * 4;
  GpuImage* image = nullptr;
  test::submit([&](VkCommandBuffer cb) { image = ensure_contents(cb, handle); });
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->format, VK_FORMAT_R32_SFLOAT);
  // With twins off, R32 float images do not ask for a twin, and nothing else is checked.
  if (twins_off()) {
    EXPECT_FALSE(compare_twin_wanted(*image));
    test::drop_texture(handle);
    return;
  }
  EXPECT_TRUE(compare_twin_wanted(*image));
  EXPECT_FALSE(compare_twin_ready(*image));
  // The twin's contents are tied to pass_serial. Serial 7 is the first one it copies from.
  image->rendered = 1;
  image->pass_serial = 7;
  const u64 copies = g_depth_copies;
  VkImageView views[2] = {};
  test::submit([&](VkCommandBuffer cb) {
    views[0] = compare_twin_view(cb, *image, VK_IMAGE_VIEW_TYPE_2D);
    views[1] = compare_twin_view(cb, *image, VK_IMAGE_VIEW_TYPE_2D);
  });
  EXPECT_NE(views[0], nullptr);
  EXPECT_EQ(views[0], views[1]);
  // The second view in the same submission reuses the twin made by the first without copying
  // again.
  EXPECT_EQ(g_depth_copies, copies + 1) << "sampled twice, copied once";
  EXPECT_TRUE(compare_twin_ready(*image));
  EXPECT_EQ(twin_depth(*image), texels);

  // New contents without a new pass serial: the twin keeps the old ones.
  std::vector<u8> half(w * h * 4);
  for (u32 i = 0; i < w * h; ++i) {
    const float v = 0.5f;
    std::memcpy(half.data() + i * 4, &v, 4);
  }
  t.texel_writes.push_back({0, 0, 0, 0, w, h, 1, half});
  t.texel_writes_pending = 1;
  test::submit([&](VkCommandBuffer cb) {
    ensure_contents(cb, handle);
    compare_twin_view(cb, *image, VK_IMAGE_VIEW_TYPE_2D);
  });
  // The texel writes changed the colour image, but the serial is still 7, so no copy was made and
  // the twin keeps the gradient.
  EXPECT_EQ(g_depth_copies, copies + 1);
  EXPECT_EQ(twin_depth(*image), texels);
  // A new serial makes the twin stale. The next view, even of the 2D array type, copies again.
  image->pass_serial = 8;
  EXPECT_FALSE(compare_twin_ready(*image));
  test::submit([&](VkCommandBuffer cb) { compare_twin_view(cb, *image, VK_IMAGE_VIEW_TYPE_2D_ARRAY); });
  EXPECT_EQ(g_depth_copies, copies + 2);
  EXPECT_TRUE(compare_twin_ready(*image));
  EXPECT_EQ(twin_depth(*image), std::vector<float>(w * h, 0.5f));

  // Cube and 1D views of a plain 2D twin are not valid: none is made.
  test::submit([&](VkCommandBuffer cb) {
    EXPECT_EQ(compare_twin_view(cb, *image, VK_IMAGE_VIEW_TYPE_CUBE), nullptr);
    EXPECT_EQ(compare_twin_view(cb, *image, VK_IMAGE_VIEW_TYPE_1D), nullptr);
  });

  // The twin dies with its image.
  image->rendered = 0;
  // A copy of the record, kept so readiness can still be queried after the image is destroyed.
  const GpuImage gone = *image;
  // Already-retired images are freed first, so the destroy count that follows covers only this
  // texture's image and twin.
  free_retired_images(~0ull);
  const u64 destroyed = test::g_destroy_image_calls;
  test::drop_texture(handle);
  free_retired_images(~0ull);
  EXPECT_EQ(test::g_destroy_image_calls, destroyed + 2) << "the image and its twin";
  EXPECT_FALSE(compare_twin_ready(gone));
}

// A four-byte colour image gets a twin whose depth is its first channel divided by 255. For
// example, texel 1 has rgba[4] = 12, giving about 0.047. Integer, 3D and depth images get no twin,
// and a cube view of a cube texture gets no twin view.
TEST_F(TwinTest, OtherFormatsAreConvertedOrRefused) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  if (twins_off()) GTEST_SKIP() << "twins are off";
  const u32 w = 8, h = 8;
  std::vector<u8> rgba(w * h * 4);
  for (u32 i = 0; i < w * h * 4; ++i) rgba[i] = u8(i * 3);
  const u64 handle = 0xA200000000;
  Texture& t = make_texture(handle, rgba.data(), w, h);
  t.stride = w * 4;
  GpuImage* image = nullptr;
  VkImageView view = VK_NULL_HANDLE;
  test::submit([&](VkCommandBuffer cb) {
    image = ensure_contents(cb, handle);
    if (image) view = compare_twin_view(cb, *image, VK_IMAGE_VIEW_TYPE_2D);
  });
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(compare_twin_wanted(*image));
  ASSERT_NE(view, nullptr);
  const std::vector<float> depth = twin_depth(*image);
  ASSERT_EQ(depth.size(), w * h);
  for (u32 i = 0; i < w * h; ++i) EXPECT_NEAR(depth[i], rgba[i * 4] / 255.0f, 1e-6f) << i;
  // The image was never rendered, so the copy made at serial 0 already counts as current.
  EXPECT_TRUE(compare_twin_ready(*image)) << "never rendered: copied at 0";

  const u64 u = 0xA200000100, cube = 0xA200000200, deep = 0xA200000300, d = 0xA200000400;
  make_texture(u, nullptr, w, h).format = 11;  // R32_UINT
  Texture& three = make_texture(deep, nullptr, w, h);
  three.target = 2;
  three.depth = 2;
  make_texture(d, nullptr, w, h).format = 50;
  Texture& c = make_texture(cube, nullptr, w, h);
  c.target = 8;
  ASSERT_NE(image_of(u), nullptr);
  EXPECT_FALSE(compare_twin_wanted(*image_of(u))) << "integer";
  EXPECT_FALSE(compare_twin_wanted(*image_of(deep))) << "3D";
  EXPECT_FALSE(compare_twin_wanted(*image_of(d))) << "depth compares itself";
  test::submit([&](VkCommandBuffer cb) {
    EXPECT_EQ(compare_twin_view(cb, *image_of(cube), VK_IMAGE_VIEW_TYPE_CUBE), nullptr);
  });
  for (u64 h2 : {handle, u, cube, deep, d}) test::drop_texture(h2);
}

}  // namespace
}  // namespace nx::nvn
