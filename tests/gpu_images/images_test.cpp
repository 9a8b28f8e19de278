// Images for guest textures on Mesa's CPU device: shapes, formats and usage, sharing,
// and the render scale.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/image_1d.h"
#include "nvn/resources/nvn_image.h"
#include "services/display_settings.h"
#include "tests/gpu_images/image_fixture.h"

namespace nx::nvn {
namespace {

using test::make_texture;

// One table row: the guest texture fields set before the lookup, then the image fields expected
// back; a want_format of UNDEFINED (zero) skips the format check.
struct Shape {
  const char* name;
  u32 target, format, width, height, depth, levels;
  u32 want_width, want_height, want_layers, want_depth, want_levels;
  VkImageViewType want_type;
  VkFormat want_format;  // UNDEFINED: not checked
};

TEST(Images, TableOfTexturesGetsShapesAndFormats) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  // Picks the expected height and view type of the two 1D rows, which differ by whether the device
  // makes native 1D images.
  const bool native_1d = vk_1d_images();
  const Shape table[] = {
      {"2D", 1, 37, 64, 32, 1, 1, 64, 32, 1, 1, 1, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM},
      {"2D array", 4, 37, 16, 16, 5, 3, 16, 16, 5, 1, 3, VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_FORMAT_R8G8B8A8_UNORM},
      {"cube depth 1", 8, 37, 8, 8, 1, 1, 8, 8, 6, 1, 1, VK_IMAGE_VIEW_TYPE_CUBE, VK_FORMAT_R8G8B8A8_UNORM},
      {"cube array", 9, 37, 8, 8, 12, 1, 8, 8, 12, 1, 1, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, VK_FORMAT_R8G8B8A8_UNORM},
      {"3D", 2, 37, 8, 8, 4, 4, 8, 8, 1, 4, 4, VK_IMAGE_VIEW_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM},
      {"1D", 0, 37, 32, 7, 1, 1, 32, native_1d ? 7u : 1u, 1, 1, 1, native_1d ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_2D,
       VK_FORMAT_R8G8B8A8_UNORM},
      {"1D array", 3, 37, 32, 1, 3, 1, 32, 1, 3, 1, 1,
       native_1d ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_FORMAT_R8G8B8A8_UNORM},
      {"depth 16", 1, 50, 32, 32, 1, 1, 32, 32, 1, 1, 1, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_D16_UNORM},
      {"depth stencil", 1, 53, 32, 32, 1, 1, 32, 32, 1, 1, 1, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_UNDEFINED},
      {"BC7", 1, 77, 64, 64, 1, 1, 64, 64, 1, 1, 1, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_BC7_UNORM_BLOCK},
      {"R11G11B10", 1, 63, 16, 16, 1, 1, 16, 16, 1, 1, 1, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_UNDEFINED},
      {"20 levels of 4096x16", 1, 37, 4096, 16, 1, 20, 4096, 16, 1, 1, 13, VK_IMAGE_VIEW_TYPE_2D,
       VK_FORMAT_R8G8B8A8_UNORM},
  };
  std::vector<u8> storage(4096);
  u64 handle = 0x7100000000;
  // Rows show how depth becomes layers: the 2D array's depth 5 gives 5 layers and depth 1, a cube
  // of depth 1 gives 6 layers, the 3D row keeps depth 4 with 1 layer, and 20 requested levels of
  // 4096x16 come back as 13, the full chain from 4096 down to 1.
  for (const Shape& s : table) {
    SCOPED_TRACE(s.name);
    // Each row gets its own handle 0x100 apart, so no row meets an image left by an earlier one.
    handle += 0x100;
    // Made without storage, so rows cannot share an image (see the none1/none2 case in
    // EqualKeysShareWithNoVulkanCall).
    Texture& t = make_texture(handle, nullptr, s.width, s.height);
    t.target = s.target;
    t.format = s.format;
    t.depth = s.depth;
    t.levels = s.levels;
    // image_of builds the image on first lookup from the fields just set; the later call must
    // return the same pointer.
    GpuImage* image = image_of(handle);
    ASSERT_NE(image, nullptr) << test::run_log();
    EXPECT_NE(image->image, nullptr);
    EXPECT_NE(image->view, nullptr);
    EXPECT_EQ(image->width, s.want_width);
    EXPECT_EQ(image->height, s.want_height);
    EXPECT_EQ(image->layers, s.want_layers);
    EXPECT_EQ(image->depth, s.want_depth);
    EXPECT_EQ(image->levels, s.want_levels);
    EXPECT_EQ(image->view_type, s.want_type);
    if (s.want_format) EXPECT_EQ(image->format, s.want_format);
    EXPECT_EQ(image->layout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_GT(image->memory_size, 0u);
    // Both depth formats must come back without a mutable format or storage usage and with a depth
    // aspect.
    if (s.format == 50 || s.format == 53) {
      EXPECT_EQ(image->mutable_format, 0u);
      EXPECT_EQ(image->storage, 0u);
      EXPECT_NE(image->aspect & VK_IMAGE_ASPECT_DEPTH_BIT, 0u);
    }
    EXPECT_EQ(image_of(handle), image) << "a texture keeps its image";
    test::drop_texture(handle);
  }
}

TEST(Images, AlphaOnlyR8IsRgba8NotMutableAndNotShared) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  std::vector<u8> storage(256);
  const u64 a = 0x7200000000, b = 0x7200000100;
  // Same storage, size and format for both, so only the alpha-only swizzle keeps them from being
  // equal keys that share.
  for (u64 h : {a, b}) {
    Texture& t = make_texture(h, storage.data(), 16, 16);
    t.format = 1;
    t.view_swizzle.store(0x02010101);
  }
  GpuImage* first = image_of(a);
  GpuImage* second = image_of(b);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->format, VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(first->alpha_only, 1u);
  EXPECT_EQ(first->mutable_format, 0u);
  test::drop_texture(a);
  test::drop_texture(b);
}

TEST(Images, EqualKeysShareWithNoVulkanCall) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  std::vector<u8> storage(64 * 64 * 4);
  const u64 a = 0x7300000000, b = 0x7300000100, c = 0x7300000200, none1 = 0x7300000300, none2 = 0x7300000400;
  make_texture(a, storage.data(), 64, 64);
  // b differs from a only in offset, which is not part of the key: it shares a's image and moves
  // the placement to 0x40.
  make_texture(b, storage.data(), 64, 64).offset = 0x40;
  make_texture(c, storage.data(), 32, 64);
  const u64 d = 0x7300000500;
  make_texture(d, storage.data(), 64, 32);
  make_texture(none1, nullptr, 64, 64);
  make_texture(none2, nullptr, 64, 64);
  GpuImage* first = image_of(a);
  ASSERT_NE(first, nullptr);
  // Read after a's image exists, so only b's lookup is measured.
  const u64 calls = test::g_create_image_calls;
  GpuImage* shared = image_of(b);
  EXPECT_EQ(shared, first);
  EXPECT_EQ(test::g_create_image_calls, calls) << "a share makes no Vulkan call";
  EXPECT_EQ(first->offset, 0x40u) << "the latest texture's placement";
  EXPECT_NE(image_of(c), first) << "another width is another key";
  EXPECT_NE(image_of(d), first) << "another height is another key";
  EXPECT_NE(image_of(none1), image_of(none2)) << "no storage, no sharing";
  EXPECT_EQ(image_of(0x7300009990), nullptr) << "no texture";
  // Dropping the six textures and freeing every serial must not grow the live map past this count.
  const u64 entries = live_image_entries();
  for (u64 h : {a, b, c, d, none1, none2}) test::drop_texture(h);
  free_retired_images(~0ull);
  EXPECT_LE(live_image_entries(), entries);
}

// Ten thousand textures, each over its own 16 bytes so none share; freeing after every 64th drop
// stops retired entries piling up, and the map must end under 2100 entries.
TEST(Images, LiveImageMapStaysBounded) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  std::vector<u8> storage(10000 * 16);
  for (u64 i = 0; i < 10000; ++i) {
    const u64 h = 0x7400000000 + i * 0x100;
    make_texture(h, storage.data() + i * 16, 1, 1);
    ASSERT_NE(image_of(h), nullptr);
    test::drop_texture(h);
    if (i % 64 == 63) free_retired_images(~0ull);
  }
  free_retired_images(~0ull);
  EXPECT_LT(live_image_entries(), 2100u);
}

TEST(Images, RenderScaleFollowsTheWidestCompressibleTarget) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u64 h = 0x7500000000;
  // Flags 8 marks the compressible case, yet with no preset set the scale stays 1.
  Texture& plain = make_texture(h, nullptr, 1920, 1080);
  plain.flags = 8;
  EXPECT_EQ(render_scale_for(plain), 1.0f) << "no internal-resolution target: unscaled";
  test::drop_texture(h);

  // The cases run in order over shared state: 1920x1080 anchors 2560/1920 and gives 2560x1440,
  // then 1600x900 re-anchors to 2560/1600 = 1.6, so the later bound 1280x720 becomes 1280x1.6 by
  // 720x1.6 = 2048x1152.
  set_internal_resolution_preset(4);  // 2560 wide
  struct Case {
    u32 width, height, flags;
    u8 render_target;
    u32 want_width, want_height;
  } cases[] = {
      {1920, 1080, 8, 0, 2560, 1440},  // compressible 16:9 anchors the scene scale
      {1600, 900, 8, 0, 2560, 1440},   // re-anchored to 1.6
      {1920, 1080, 0, 0, 1920, 1080},  // sampled only
      {1280, 720, 0, 1, 2048, 1152},   // a bound target gets the scene scale
      {1000, 300, 8, 0, 1000, 300},    // not 16:9
  };
  u64 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const u64 handle = h + 0x100 * ++n;
    Texture& t = make_texture(handle, nullptr, c.width, c.height);
    t.flags = c.flags;
    t.render_target.store(c.render_target);
    GpuImage* image = image_of(handle);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, c.want_width);
    EXPECT_EQ(image->height, c.want_height);
    // The image keeps the guest's own width beside its scaled one.
    EXPECT_EQ(image->guest_width, c.width);
    test::drop_texture(handle);
  }
  // Puts the preset back so later tests see unscaled images.
  set_internal_resolution_preset(0);
  free_retired_images(~0ull);
}

}  // namespace
}  // namespace nx::nvn
