/*
 * Provides the CopyTest fixture's texture, transfer and copy helpers. SetUp brings up the device
 * under the GPU lock and creates one host-visible staging buffer, which stays in place for every
 * later test. texture() registers a front-end Texture at a fresh handle and checks that it
 * resolves to an image. upload() and read() each move one level and layer through the staging
 * buffer in a single submission that is waited on. copy() packs a CopyPayload into bytes and
 * replays it as the only command of a one-command list. TearDown erases the test's handles and
 * expects no validation errors.
 */
#include "tests/texture_copy/copy_fixture.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/resources/device_buffer.h"
#include "nvn/resources/nvn_image.h"
#include "vk/vk_gen.h"

namespace nx::test {

using namespace nx::vk;

namespace {

// 1 << 20 bytes holds 262144 four-byte texels, for example one 512x512 level.
constexpr u64 kStagingSize = 1 << 20;
// Shared by upload() and read(); each waits for its submission before the next one uses the
// buffer.
VkBuffer g_staging = VK_NULL_HANDLE;
u8* g_mapped = nullptr;

// Returns early once the buffer exists, so the buffer is made and mapped once per process rather
// than once per test.
void make_staging() {
  if (g_staging) return;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // ASSERT_TRUE in a void function returns from make_staging on failure, which leaves g_mapped
  // null and fails the running test.
  ASSERT_TRUE(nvn::make_device_buffer(kStagingSize, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                      g_staging, memory));
  void* mapped = nullptr;
  // The memory is host-coherent, so host writes through this mapping need no flush before a
  // submitted copy reads them.
  ASSERT_EQ(p_vkMapMemory(nvn::vk_device(), memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
  g_mapped = static_cast<u8*>(mapped);
}

// Begins a frame command buffer, lets the caller record into it, submits with no semaphores and
// waits for all frames, so the staging buffer can be read or rewritten as soon as this returns.
template <class F>
void submit(F record) {
  VkCommandBuffer cb = nvn::frame_begin(true);
  ASSERT_NE(cb, nullptr);
  record(cb);
  nvn::frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
  nvn::frame_wait_all();
}

// A 3D image addresses slices by depth, so its region is layer 0 with the level's whole depth;
// other images get one layer of depth 1. Each size halves per level but never drops below 1: a
// 16-wide level 2 is 4 wide, and a 4-wide level 3 shifts to 0 and becomes 1. Offsets and row
// length stay 0, so buffer data is tightly packed.
VkBufferImageCopy region_of(const nvn::GpuImage& g, u32 level, u32 layer) {
  VkBufferImageCopy r{};
  const bool is_3d = g.view_type == VK_IMAGE_VIEW_TYPE_3D;
  r.imageSubresource = {g.aspect, level, is_3d ? 0 : layer, 1};
  r.imageExtent = {std::max(g.width >> level, 1u), std::max(g.height >> level, 1u),
                   is_3d ? std::max(g.depth >> level, 1u) : 1u};
  return r;
}

}  // namespace

// Row-major, with the element count computed in u64.
std::vector<u32> pattern(u32 width, u32 height, u32 layer) {
  std::vector<u32> out(u64(width) * height);
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) out[y * width + x] = texel_at(x, y, layer);
  return out;
}

void CopyTest::SetUp() {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  ASSERT_TRUE(nvn::init()) << run_log();
  make_staging();
}

void CopyTest::TearDown() {
  std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
  for (u64 h : handles_) nvn::objects().erase(h);
  hold.unlock();
  EXPECT_EQ(validation_errors(), "");
}

u64 CopyTest::texture(u32 width, u32 height, u32 format, u32 target, u32 depth, u32 levels) {
  // next_ is advanced before use, so the first texture gets 0x7400000100 and the second
  // 0x7400000200.
  const u64 handle = next_ += 0x100;
  nvn::Texture& t = nvn::make<nvn::Texture>(handle);
  t.target = target;
  t.format = format;
  t.levels = levels;
  t.width = width;
  t.height = height;
  t.depth = depth;
  t.pool = 0x1000;
  // Counts 4 bytes per texel over width, height and depth only; levels add nothing.
  t.storage_size = u64(width) * height * depth * 4;
  handles_.push_back(handle);
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  // EXPECT rather than ASSERT, so the handle is still returned and, already being in handles_,
  // erased by TearDown.
  EXPECT_NE(nvn::image_of(handle), nullptr) << run_log();
  return handle;
}

nvn::GpuImage& CopyTest::image(u64 handle) {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  return *nvn::image_of(handle);
}

void CopyTest::upload(u64 handle, u32 level, u32 layer, const std::vector<u32>& texels) {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  nvn::GpuImage& g = *nvn::image_of(handle);
  VkBufferImageCopy r = region_of(g, level, layer);
  // The texel count must equal the region's extent; the memcpy below copies 4 bytes per texel.
  ASSERT_EQ(texels.size(), u64(r.imageExtent.width) * r.imageExtent.height * r.imageExtent.depth);
  std::memcpy(g_mapped, texels.data(), texels.size() * 4);
  submit([&](VkCommandBuffer cb) {
    // The image must be in TRANSFER_DST layout before the buffer-to-image copy is recorded.
    nvn::transition(cb, g, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, g_staging, g.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
  });
}

std::vector<u32> CopyTest::read(u64 handle, u32 level, u32 layer) {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  nvn::GpuImage& g = *nvn::image_of(handle);
  VkBufferImageCopy r = region_of(g, level, layer);
  std::vector<u32> out(u64(r.imageExtent.width) * r.imageExtent.height * r.imageExtent.depth);
  submit([&](VkCommandBuffer cb) {
    nvn::transition(cb, g, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    p_vkCmdCopyImageToBuffer(cb, g.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_staging, 1, &r);
  });
  // Safe to read only because submit() waited for the copy to finish.
  std::memcpy(out.data(), g_mapped, out.size() * 4);
  return out;
}

void CopyTest::copy(u64 src, u64 dst, const nvn::CopyRegion& src_region, const nvn::CopyRegion& dst_region, u32 flags,
                    nvn::ViewInfo src_view, nvn::ViewInfo dst_view) {
  nvn::CopyPayload p;
  p.src_view = src_view;
  p.dst_view = dst_view;
  p.src = src_region;
  p.dst = dst_region;
  p.flags = flags;
  // Sent as the raw bytes of the struct, the same path copy_payload takes for payloads of other
  // sizes.
  std::vector<u8> bytes(sizeof p);
  std::memcpy(bytes.data(), &p, sizeof p);
  copy_payload(src, dst, bytes);
}

void CopyTest::copy_payload(u64 src, u64 dst, const std::vector<u8>& payload) {
  nvn::CmdList list;
  nvn::Cmd cmd;
  cmd.op = nvn::Cmd::CopyTextureToTexture;
  cmd.a[0] = src;
  cmd.a[1] = dst;
  // Index 0 refers to the single payload pushed into list.payloads below.
  cmd.payload = 0;
  list.payloads.push_back(payload);
  list.commands.push_back(cmd);
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  submit([&](VkCommandBuffer cb) { nvn::replay_copy(cb, list.commands[0], list); });
}

}  // namespace nx::test
