// A GPU whose format query refuses storage usage: the image is made without it and its
// storage view is the placeholder.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_image_views.h"
#include "tests/gpu_images/image_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using namespace nx::vk;

PFN_vkGetPhysicalDeviceImageFormatProperties g_real_query = nullptr;

// Refuses any query that asks for storage usage and forwards the rest, so the image is made with a
// reduced usage set, as the log's 0x1f becoming 0x17 shows.
VKAPI_ATTR VkResult VKAPI_CALL no_storage(VkPhysicalDevice p, VkFormat f, VkImageType t, VkImageTiling tiling,
                                          VkImageUsageFlags usage, VkImageCreateFlags flags,
                                          VkImageFormatProperties* out) {
  if (usage & VK_IMAGE_USAGE_STORAGE_BIT) return VK_ERROR_FORMAT_NOT_SUPPORTED;
  return g_real_query(p, f, t, tiling, usage, flags, out);
}

TEST(StorageRefused, ImageWithoutStorageUsageGetsThePlaceholder) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  g_real_query = p_vkGetPhysicalDeviceImageFormatProperties;
  // The slot is swapped after device_up, so only images made from here on see the refusal.
  p_vkGetPhysicalDeviceImageFormatProperties = no_storage;
  std::vector<u8> storage(1024);
  const u64 h = 0x7d00000000;
  test::make_texture(h, storage.data(), 16, 16);
  // Inside a submitted frame, so storage_view gets a recording command buffer.
  test::submit([&](VkCommandBuffer cb) {
    GpuImage* image = image_of(h);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->storage, 0u);
    const ImageShape shape{1, 0, 0, 0};
    VkImageView view = storage_view(cb, h, shape, nullptr);
    // Handle 0 has no texture, so its storage view is the placeholder; the refused image must get
    // that same view rather than its sampled one.
    EXPECT_EQ(view, storage_view(cb, 0, shape, nullptr));
    EXPECT_NE(view, image->view);
  });
  EXPECT_NE(test::run_log().find("nvn/vk: format 0x25 (Vulkan 37): usage 0x1f not supported, made with 0x17"),
            std::string::npos)
      << test::run_log();
  test::drop_texture(h);
  free_retired_images(~0ull);
}

}  // namespace
}  // namespace nx::nvn
