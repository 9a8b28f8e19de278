// The present pass on off-screen targets of the renderer's device (it enables
// VK_KHR_swapchain, which the pass's PRESENT_SRC_KHR layouts need): a non-square
// source of four flat quadrants drawn into targets turned by each rotation, read back
// pixel for pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "tests/support/present_fixture.h"
#include "tests/support/vk_validation.h"
#include "vk/vk_gen.h"
#include "vk/vk_present_pass.h"

namespace nx::vk {
namespace {

// BGRA byte order, matching the order of the bytes in kQuadrant.
constexpr VkFormat kFormat = VK_FORMAT_B8G8R8A8_UNORM;
// A non-square source, so a turned target (4 wide, 8 tall) cannot pass for an unturned one.
constexpr u32 kW = 8, kH = 4;  // the source

// BGRA bytes of the source quadrants: top left, top right, bottom left, bottom right.
constexpr u8 kQuadrant[4][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};
// The quadrant index is 1 for the right half plus 2 for the bottom half: (5,1) gives 1 (top right)
// and (2,3) gives 2 (bottom left).
const u8* source_texel(u32 x, u32 y) { return kQuadrant[(x >= kW / 2 ? 1 : 0) + (y >= kH / 2 ? 2 : 0)]; }

// Holds an image and its memory; nothing frees them on destruction, so each one needs free_image.
struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkExtent2D extent{};
};

// Device-local and optimally tiled; transfer use is always added so every image can be filled and
// read back.
Image make_image(VkExtent2D extent, VkImageUsageFlags usage) {
  Image out;
  out.extent = extent;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = kFormat;
  info.extent = {extent.width, extent.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // EXPECT rather than ASSERT: a failure is reported and the helper still returns its image.
  EXPECT_EQ(p_vkCreateImage(nvn::vk_device(), &info, nullptr, &out.image), VK_SUCCESS);
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(nvn::vk_device(), out.image, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = nvn::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  EXPECT_EQ(p_vkAllocateMemory(nvn::vk_device(), &alloc, nullptr, &out.memory), VK_SUCCESS);
  // The memory is sized to this image's requirements alone, so it is bound at offset 0.
  p_vkBindImageMemory(nvn::vk_device(), out.image, out.memory, 0);
  return out;
}

// The image is destroyed before the memory bound to it is freed.
void free_image(Image& i) {
  p_vkDestroyImage(nvn::vk_device(), i.image, nullptr);
  p_vkFreeMemory(nvn::vk_device(), i.memory, nullptr);
}

// Waits on every stage and every memory write before any later read or write, for one colour mip
// and layer.
void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  // The same family on both sides, so no queue ownership transfer takes place.
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
}

// A host-visible buffer of `bytes`.
struct Staging {
  // Host-visible and coherent memory, so bytes written or read through host need no flush or
  // invalidate around the copies.
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  u8* host = nullptr;
  explicit Staging(VkDeviceSize bytes) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    EXPECT_EQ(p_vkCreateBuffer(nvn::vk_device(), &info, nullptr, &buffer), VK_SUCCESS);
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(nvn::vk_device(), buffer, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = nvn::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                      VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    EXPECT_EQ(p_vkAllocateMemory(nvn::vk_device(), &alloc, nullptr, &memory), VK_SUCCESS);
    p_vkBindBufferMemory(nvn::vk_device(), buffer, memory, 0);
    void* p = nullptr;
    // Stays mapped for the buffer's whole life and is unmapped in the destructor before the memory
    // is freed.
    p_vkMapMemory(nvn::vk_device(), memory, 0, VK_WHOLE_SIZE, 0, &p);
    host = static_cast<u8*>(p);
  }
  ~Staging() {
    p_vkUnmapMemory(nvn::vk_device(), memory);
    p_vkDestroyBuffer(nvn::vk_device(), buffer, nullptr);
    p_vkFreeMemory(nvn::vk_device(), memory, nullptr);
  }
};

// Offset, row length and image height are 0, so rows are tightly packed at the extent's width;
// only mip 0, layer 0.
VkBufferImageCopy whole(VkExtent2D e) {
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {e.width, e.height, 1};
  return copy;
}

// The source filled with its quadrants, left in PRESENT_SRC_KHR as a presented image is.
Image make_source() {
  // Sampled use, so the pass can read it.
  Image src = make_image({kW, kH}, VK_IMAGE_USAGE_SAMPLED_BIT);
  // 8 * 4 texels * 4 bytes = 128 bytes. The buffer outlives end_work, which the copy out of it
  // needs.
  Staging up(kW * kH * 4);
  for (u32 y = 0; y < kH; ++y)
    for (u32 x = 0; x < kW; ++x) std::memcpy(up.host + (y * kW + x) * 4, source_texel(x, y), 4);
  VkCommandBuffer cb = test::begin_work();
  // From UNDEFINED, whatever the image held before is discarded, which is fine because the copy
  // overwrites all of it.
  barrier(cb, src.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkBufferImageCopy copy = whole(src.extent);
  p_vkCmdCopyBufferToImage(cb, up.buffer, src.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // Left in PRESENT_SRC_KHR, the layout the pass is expected to find its source in.
  barrier(cb, src.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  test::end_work();
  return src;
}

// Records the pass into target `index` and reads that target back (BGRA bytes).
std::vector<u8> draw(const PresentPass& pass, const Image& target, u32 index) {
  // The size is taken in u64 so that width * height * 4 is not computed in 32 bits.
  Staging down(u64(target.extent.width) * target.extent.height * 4);
  VkCommandBuffer cb = test::begin_work();
  // Source 0 into target index; afterwards the target is expected to be in PRESENT_SRC_KHR, the
  // layout the next barrier starts from.
  EXPECT_TRUE(pass.record(cb, 0, index));
  barrier(cb, target.image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  const VkBufferImageCopy copy = whole(target.extent);
  p_vkCmdCopyImageToBuffer(cb, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, down.buffer, 1, &copy);
  // Returns the target to PRESENT_SRC_KHR, as a presented image would be.
  barrier(cb, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  test::end_work();
  // Read after end_work, once the copy into the mapped buffer is done.
  return std::vector<u8>(down.host, down.host + copy.imageExtent.width * copy.imageExtent.height * 4);
}

TEST(PresentPass, QuadrantsLandTurnedByEachRotation) {
  // The renderer's GPU lock is held for the whole test, around init and every submission.
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  ASSERT_TRUE(nvn::init()) << test::run_log();
  Image src = make_source();
  // Where the source texel shown at target pixel (x, y) lies; a turned target has the
  // source's sides swapped.
  using Map = std::function<void(u32 x, u32 y, u32& sx, u32& sy)>;
  const struct {
    const char* name;
    VkSurfaceTransformFlagBitsKHR transform;
    bool swapped;
    Map map;
  } cases[] = {
      {"identity", VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, false,
       [](u32 x, u32 y, u32& sx, u32& sy) { sx = x, sy = y; }},
      {"90", VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR, true,
       [](u32 x, u32 y, u32& sx, u32& sy) { sx = y, sy = kH - 1 - x; }},
      {"180", VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR, false,
       [](u32 x, u32 y, u32& sx, u32& sy) { sx = kW - 1 - x, sy = kH - 1 - y; }},
      {"270", VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR, true,
       [](u32 x, u32 y, u32& sx, u32& sy) { sx = kW - 1 - y, sy = x; }},
      {"mirror and 90", VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_ROTATE_90_BIT_KHR, false,
       [](u32 x, u32 y, u32& sx, u32& sy) { sx = x, sy = y; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For 90 and 270 the target's width and height are those of the source swapped.
    const VkExtent2D extent = c.swapped ? VkExtent2D{kH, kW} : VkExtent2D{kW, kH};
    // Two targets, drawn into the second, as a swapchain's second image.
    Image targets[2] = {make_image(extent, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT),
                        make_image(extent, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)};
    PresentPass pass;
    ASSERT_TRUE(pass.init(nvn::vk_device(), kFormat, {src.image}, false));
    ASSERT_TRUE(pass.set_targets({targets[0].image, targets[1].image}, extent, c.transform));
    // Drawing into target 1 checks that the index selects the image rather than always the first.
    const std::vector<u8> got = draw(pass, targets[1], 1);
    u32 off = 0;
    std::string detail;
    for (u32 y = 0; y < extent.height; ++y)
      for (u32 x = 0; x < extent.width; ++x) {
        u32 sx = 0, sy = 0;
        c.map(x, y, sx, sy);
        // off counts every wrong texel, but only the first four (off 0 to 3) have their
        // coordinates listed.
        if (std::memcmp(&got[(y * extent.width + x) * 4], source_texel(sx, sy), 4) != 0 && off++ < 4)
          detail += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
      }
    EXPECT_EQ(off, 0u) << detail;
    // The pass goes before its targets, since the views it made name their images.
    pass.destroy();
    for (Image& t : targets) free_image(t);
  }
  free_image(src);
}

// Stands in for vkCreateImageView and always fails with out of device memory.
VkResult failing_view(VkDevice, const VkImageViewCreateInfo*, const VkAllocationCallbacks*, VkImageView*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// A move leaves the other pass empty; a failed view is a false answer; destroy after a
// failure, and again, frees what was made once (the validation layer reports a leak or
// a double free).
TEST(PresentPass, MovesFailuresAndDestroyTwice) {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  ASSERT_TRUE(nvn::init()) << test::run_log();
  Image src = make_source();
  Image target = make_image({kW, kH}, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);

  PresentPass a;
  // A pass that was never initialised must accept destroy.
  a.destroy();  // empty: nothing
  ASSERT_TRUE(a.init(nvn::vk_device(), kFormat, {src.image}, true));
  ASSERT_TRUE(a.set_targets({target.image}, {kW, kH}, VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR));
  // After the move, a must report no device, no targets, identity and not in use.
  PresentPass b(std::move(a));
  EXPECT_FALSE(a.in_use());
  EXPECT_EQ(a.device(), VK_NULL_HANDLE);
  EXPECT_EQ(a.target_count(), 0u);
  EXPECT_EQ(a.transform(), kIdentity);
  // With a null command buffer, an empty pass must answer false before it records anything.
  EXPECT_FALSE(a.record(VK_NULL_HANDLE, 0, 0)) << "an empty pass records nothing";
  EXPECT_TRUE(b.in_use());
  // The 180 transform moved along with the pass.
  EXPECT_EQ(b.transform(), kRot180);
  PresentPass c;
  c = std::move(b);
  EXPECT_FALSE(b.in_use());
  ASSERT_TRUE(c.in_use());
  EXPECT_EQ(draw(c, target, 0).size(), kW * kH * 4u);
  // One source and one target were given, so index 1 for either is refused.
  EXPECT_FALSE(c.record(VK_NULL_HANDLE, 1, 0)) << "no second source";
  EXPECT_FALSE(c.record(VK_NULL_HANDLE, 0, 1)) << "no second target";

  const auto real_view = p_vkCreateImageView;
  p_vkCreateImageView = failing_view;
  // Replacing the targets needs views, so the failing view makes set_targets answer false.
  EXPECT_FALSE(c.set_targets({target.image}, {kW, kH}, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR));
  PresentPass d;
  // init fails as well, since it also makes views.
  EXPECT_FALSE(d.init(nvn::vk_device(), kFormat, {src.image}, false));
  // The real pointer is restored before anything else creates views.
  p_vkCreateImageView = real_view;
  c.destroy();
  // The second destroy must free nothing; the validation layer would report a double free.
  c.destroy();
  d.destroy();
  // After destroy following a failed init, the device is cleared.
  EXPECT_EQ(d.device(), VK_NULL_HANDLE);
  free_image(target);
  free_image(src);
}

}  // namespace
}  // namespace nx::vk
