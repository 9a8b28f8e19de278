/*
 * Brings the test device up once, wraps the image create and destroy dispatch slots with counters,
 * builds registry textures with 2D RGBA8 defaults, and brackets one frame that is submitted and
 * fully waited on. device_up must run before the counters are read, and submit_begin must pair
 * with submit_end.
 */
#include "tests/gpu_images/image_fixture.h"

#include <memory>
#include <mutex>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "tests/support/device_start.h"
#include "vk/vk_gen.h"

namespace nx::test {

using namespace nx::vk;

u64 g_create_image_calls = 0;
u64 g_destroy_image_calls = 0;

namespace {

PFN_vkCreateImage g_real_create = nullptr;
PFN_vkDestroyImage g_real_destroy = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL counted_create(VkDevice d, const VkImageCreateInfo* i, const VkAllocationCallbacks* a,
                                              VkImage* out) {
  g_create_image_calls += 1;
  return g_real_create(d, i, a, out);
}
VKAPI_ATTR void VKAPI_CALL counted_destroy(VkDevice d, VkImage image, const VkAllocationCallbacks* a) {
  g_destroy_image_calls += 1;
  g_real_destroy(d, image, a);
}

}  // namespace

void device_up() {
  start_device();
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  // The null check makes the swap happen only on the first call, so later calls never wrap the
  // counting wrappers themselves.
  if (!g_real_create) {
    g_real_create = p_vkCreateImage;
    g_real_destroy = p_vkDestroyImage;
    p_vkCreateImage = counted_create;
    p_vkDestroyImage = counted_destroy;
  }
}

nvn::Texture& make_texture(u64 handle, u8* data, u32 width, u32 height) {
  nvn::Texture& t = nvn::make<nvn::Texture>(handle);
  t.target = 1;
  t.format = 37;
  t.levels = 1;
  t.width = width;
  t.height = height;
  t.depth = 1;
  t.data = data;
  t.pool = 0x1000;
  // Four bytes per texel: a 64x32 texture gets 8192.
  t.storage_size = u64(width) * height * 4;
  return t;
}

VkCommandBuffer submit_begin() { return nvn::frame_begin(true); }

void submit_end() {
  nvn::frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
  nvn::frame_wait_all();
}

}  // namespace nx::test
