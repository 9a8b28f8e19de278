// Views and placeholders on Mesa's CPU device, recorded into a real submission under
// the validation layer.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_image_views.h"
#include "tests/gpu_images/image_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using test::make_texture;

constexpr ImageShape k2D{1, 0, 0, 0}, k2DArray{1, 0, 1, 0}, kCube{3, 0, 0, 0}, kCubeArray{3, 0, 1, 0},
    k1D{0, 0, 0, 0}, k1DArray{0, 0, 1, 0}, k3D{2, 0, 0, 0}, kDepth2D{1, 1, 0, 0};

// The depth each depth-stencil clear writes, on its way to the driver.
std::vector<float> g_depth_clears;
PFN_vkCmdClearDepthStencilImage g_clear_depth = nullptr;
void VKAPI_CALL noted_depth_clear(VkCommandBuffer cb, VkImage image, VkImageLayout layout,
                                  const VkClearDepthStencilValue* value, u32 n, const VkImageSubresourceRange* r) {
  g_depth_clears.push_back(value->depth);
  g_clear_depth(cb, image, layout, value, n, r);
}

TEST(Views, SampledStorageAttachmentAndPlaceholders) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  std::vector<u8> storage(1 << 16);
  const u64 plain = 0x7c00000000, cube = 0x7c00000100, array = 0x7c00000200, levels = 0x7c00000300;
  make_texture(plain, storage.data(), 16, 16);
  Texture& c = make_texture(cube, nullptr, 8, 8);
  c.target = 8;
  Texture& a = make_texture(array, nullptr, 8, 8);
  a.target = 4;
  a.depth = 14;
  Texture& l = make_texture(levels, nullptr, 512, 512);
  l.levels = 10;

  EXPECT_FALSE(dummy_ready(kCube));
  test::submit([&](VkCommandBuffer cb) {
    GpuImage* image = image_of(plain);
    ASSERT_NE(image, nullptr);
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    EXPECT_EQ(sampled_view(cb, plain, k2D, nullptr, &layout), image->view) << "all-zero request: the full view";
    EXPECT_EQ(layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(image->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

    // The storage image viewed as sRGB, a format without storage support: the view's
    // usage is narrowed, or the layer would report it.
    ViewInfo srgb{};
    srgb.format = 55;
    EXPECT_EQ(view_format(*image, 55), VK_FORMAT_R8G8B8A8_SRGB);
    ASSERT_EQ(image->storage, 1u);
    VkImageView srgb_view = sampled_view(cb, plain, k2D, &srgb, &layout);
    EXPECT_NE(srgb_view, nullptr);
    EXPECT_NE(srgb_view, image->view);
    EXPECT_EQ(sampled_view(cb, plain, k2D, &srgb, &layout), srgb_view) << "cached";

    GpuImage fixed = *image;
    fixed.mutable_format = 0;
    EXPECT_EQ(view_format(fixed, 55), VK_FORMAT_R8G8B8A8_UNORM) << "not mutable: its own format";

    // Storage: GENERAL and rendered.
    VkImageView st = storage_view(cb, plain, k2D, nullptr);
    EXPECT_NE(st, nullptr);
    EXPECT_EQ(image->layout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(image->rendered, 1u);
    EXPECT_EQ(sampled_view(cb, plain, k2D, nullptr, &layout), image->view);
    EXPECT_EQ(layout, VK_IMAGE_LAYOUT_GENERAL) << "a rendered image is sampled in GENERAL";

    // A 2D view of a cube is made; a cube view of a 2D array is refused.
    VkImageView face = sampled_view(cb, cube, k2D, nullptr, &layout);
    EXPECT_NE(face, nullptr);
    EXPECT_NE(face, image_of(cube)->view);
    EXPECT_EQ(sampled_view(cb, array, kCube, nullptr, &layout), dummy_view(cb, kCube));
    EXPECT_TRUE(dummy_ready(kCube));
    EXPECT_NE(sampled_view(cb, array, k2DArray, nullptr, &layout), nullptr);
    EXPECT_EQ(sampled_view(cb, 0x7c0000ff00, k2D, nullptr, &layout), dummy_view(cb, k2D)) << "no texture";
    // Depth compare has its own placeholder, at the far plane: a compare against it
    // passes for every LESS test, as a cleared shadow map does.
    g_clear_depth = vk::p_vkCmdClearDepthStencilImage;
    vk::p_vkCmdClearDepthStencilImage = noted_depth_clear;
    EXPECT_NE(dummy_view(cb, kDepth2D), dummy_view(cb, k2D));
    vk::p_vkCmdClearDepthStencilImage = g_clear_depth;
    EXPECT_EQ(g_depth_clears, std::vector<float>{1.0f});

    ViewInfo range{};
    range.base_level = 3;
    range.level_count = 20;
    EXPECT_NE(sampled_view(cb, levels, k2D, &range, &layout), nullptr);

    // Storage placeholders of every declared type.
    std::set<VkImageView> placeholders;
    for (const ImageShape& s : {k1D, k1DArray, k2D, k2DArray, kCube, kCubeArray, k3D}) {
      VkImageView v = storage_view(cb, 0, s, nullptr);
      EXPECT_NE(v, nullptr);
      placeholders.insert(v);
    }
    EXPECT_EQ(placeholders.size(), 7u);

    GpuImage* lv = image_of(levels);
    VkImageView level1 = attachment_view(*lv, 1, 0, VK_FORMAT_UNDEFINED);
    EXPECT_NE(level1, nullptr);
    EXPECT_NE(level1, lv->view);
    EXPECT_EQ(attachment_view(*lv, 1, 0, VK_FORMAT_UNDEFINED), level1);
    EXPECT_EQ(attachment_view(*image, 0, 0, VK_FORMAT_UNDEFINED), image->view);
  });
  for (u64 h : {plain, cube, array, levels}) test::drop_texture(h);
  free_retired_images(~0ull);
}

// A view taken again from a sampled binding's memo: the image behind the texture made
// again at the same handle (views destroyed with the old one) gets a view of its own,
// and a texture written between two uses is still made current and moved to the layout
// it is sampled in.
TEST(Views, MemoTakesNoStaleViewAndKeepsContentsAndLayout) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  std::vector<u8> storage(1 << 16, 0x40);
  const u64 handle = 0x7c00000400;
  ViewInfo srgb{};
  srgb.format = 55;  // not the full view: one of the cached ones
  SampledMemo memo;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;

  make_texture(handle, storage.data(), 16, 16);
  test::submit([&](VkCommandBuffer cb) {
    VkImageView first = sampled_view(cb, handle, nullptr, k2D, &srgb, &layout, &memo);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(memo.view, first);
    EXPECT_EQ(memo.image, image_of(handle));
    EXPECT_EQ(sampled_view(cb, handle, nullptr, k2D, &srgb, &layout, &memo), first) << "taken again";
  });
  // The image's views destroyed as destroying it does, and the image where the memo's
  // was (as the allocator may well place a new one): the memo's view is gone.
  views_going();
  forget_image_views(*image_of(handle));
  test::submit([&](VkCommandBuffer cb) {
    VkImageView again = sampled_view(cb, handle, nullptr, k2D, &srgb, &layout, &memo);
    EXPECT_EQ(memo.generation, view_generation()) << "the memo was made again, not taken";
    EXPECT_EQ(memo.view, again);
    EXPECT_EQ(again, sampled_view(cb, handle, k2D, &srgb, &layout)) << "the view made anew";
  });
  // Made again at the same handle: a view of the new image.
  test::drop_texture(handle);
  free_retired_images(~0ull);
  make_texture(handle, storage.data(), 16, 16);
  test::submit([&](VkCommandBuffer cb) {
    VkImageView again = sampled_view(cb, handle, nullptr, k2D, &srgb, &layout, &memo);
    EXPECT_EQ(memo.image, image_of(handle));
    EXPECT_EQ(again, sampled_view(cb, handle, k2D, &srgb, &layout)) << "the new image's view";
  });

  // Written by the guest between two submissions: uploaded again before it is sampled.
  Texture& t = *get<Texture>(handle);
  GpuImage* image = image_of(handle);
  t.stale.store(1);
  test::submit([&](VkCommandBuffer cb) {
    EXPECT_EQ(sampled_view(cb, handle, nullptr, k2D, &srgb, &layout, &memo), memo.view);
  });
  EXPECT_EQ(t.stale.load(), 0u) << "a guest write is taken up on the memo's path too";

  // Written by the GPU (stored to): sampled in GENERAL, and the image is moved there.
  test::submit([&](VkCommandBuffer cb) {
    storage_view(cb, handle, k2D, nullptr);
    transition(cb, *image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(sampled_view(cb, handle, nullptr, k2D, &srgb, &layout, &memo), memo.view);
    EXPECT_EQ(layout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(image->layout, VK_IMAGE_LAYOUT_GENERAL);
  });
  test::drop_texture(handle);
  free_retired_images(~0ull);
}

}  // namespace
}  // namespace nx::nvn
