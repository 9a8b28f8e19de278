/*
 * Implements the PassTest fixture. SetUp gets the null program, starts the device and, under the
 * GPU lock, creates the staging buffer on first use and binds the program in the replay state.
 * Tests create guest textures whose images are built at once, submit recorded lists through
 * gpu_submit, and read texels back by copying level 0 layer 0 into the mapped staging buffer
 * inside a command buffer that is waited on. In asynchronous mode, submit and TearDown wait on
 * every frame so that read-back and the validation check see finished work. clear_counts parses
 * the two lines that clears_log appends to the run log.
 */
#include "tests/replay/pass_fixture.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "game/uw_target.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_clears.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/resources/device_buffer.h"
#include "nvn/resources/nvn_image.h"
#include "tests/replay/guest_program.h"
#include "tests/support/device_start.h"
#include "vk/vk_gen.h"

namespace nx::test {

using namespace nx::vk;

namespace {

// 16 MiB covers the largest read-back the tests make: 1920x1080 texels at 4 bytes each is
// 8,294,400 bytes.
constexpr u64 kStagingSize = 16 << 20;
VkBuffer g_staging = VK_NULL_HANDLE;
u8* g_mapped = nullptr;
// Handle base for texture(); each call adds 0x100 before use, so the first handle is 0x7500000100
// and no two fixture textures share one.
u64 g_next = 0x7500000000;

// Runs once per process: later calls return at once and reuse the same buffer and mapping. The
// memory stays mapped for good and is host-coherent, so copied texels can be read through g_mapped
// after the wait without an invalidate.
void make_staging() {
  if (g_staging) return;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  ASSERT_TRUE(nvn::make_device_buffer(kStagingSize, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                      g_staging, memory));
  void* mapped = nullptr;
  ASSERT_EQ(p_vkMapMemory(nvn::vk_device(), memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
  g_mapped = static_cast<u8*>(mapped);
}

// Copies one aspect of level 0 layer 0 into the staging buffer; the bytes copied.
u64 copy_out(nvn::GpuImage& g, VkImageAspectFlags aspect, u32 texel_bytes) {
  // The lock is recursive, so tests that already hold it, as several do, can still call read.
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  VkCommandBuffer cb = PassTest::begin_cb();
  // The copy needs the image in the transfer-source layout; the zeroed region packs rows tightly
  // from buffer offset 0, so texel (x, y) lands at y * width + x.
  nvn::transition(cb, g, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy r{};
  r.imageSubresource = {aspect, 0, 0, 1};
  r.imageExtent = {g.width, g.height, 1};
  p_vkCmdCopyImageToBuffer(cb, g.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_staging, 1, &r);
  PassTest::end_cb();
  // Assumes texel_bytes per texel for the chosen aspect: 4 for colour and depth floats, 1 for
  // stencil. A 16x16 image gives 1024 bytes for read and 256 for read_stencil.
  return u64(g.width) * g.height * texel_bytes;
}

}  // namespace

VkCommandBuffer PassTest::begin_cb() {
  EXPECT_TRUE(nvn::begin(true));
  return nvn::sync_cb();
}

// Both branches submit the command buffer and wait for it, so its copies are complete in the
// staging memory when this returns.
void PassTest::end_cb() {
  if (nvn::async_gpu()) {
    nvn::frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    nvn::frame_wait_all();
  } else {
    EXPECT_TRUE(nvn::end_and_wait(VK_NULL_HANDLE, VK_NULL_HANDLE));
  }
}

void PassTest::SetUp() {
  const u64 program = null_program();
  start_device();
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  make_staging();
  nvn::replay::g_state.program = program;  // draws open their passes and cover nothing
}

void PassTest::TearDown() {
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    // Every frame still in flight finishes before validation errors are collected, so errors from
    // this test's own work are counted here.
    if (nvn::async_gpu()) nvn::frame_wait_all();
  }
  EXPECT_EQ(validation_errors(), "");
}

u64 PassTest::texture(u32 width, u32 height, u32 format, bool target, u32 nvn_target) {
  // Flags 0; the handle is advanced first, then used.
  return texture_at(g_next += 0x100, width, height, format, 0, target, nvn_target);
}

// Fills the guest texture before uw_is_target looks at it, so widening is decided from the
// finished description. storage_size reserves 8 bytes per texel whatever the format, e.g. 2048
// bytes for 16x16.
u64 PassTest::texture_at(u64 handle, u32 width, u32 height, u32 format, u32 flags, bool target, u32 nvn_target) {
  nvn::Texture& t = nvn::make<nvn::Texture>(handle);
  t.target = nvn_target;
  t.format = format;
  t.flags = flags;
  t.levels = 1;
  t.width = width;
  t.height = height;
  t.depth = 1;
  t.pool = 0x1000;
  t.storage_size = u64(width) * height * 8;
  t.widened = nvn::uw_is_target(t);
  t.render_target.store(target ? 1 : 0);
  handles_.push_back(handle);
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  // image_of builds the image; if none results, the run log is printed to show why.
  EXPECT_NE(nvn::image_of(handle), nullptr) << run_log();
  return handle;
}

// Dereferences without a check; the handle must be one whose image exists, as texture() expects.
nvn::GpuImage& PassTest::image(u64 handle) {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  return *nvn::image_of(handle);
}

std::vector<u32> PassTest::read(u64 handle) {
  nvn::GpuImage& g = image(handle);
  // Every non-colour image reads its depth aspect, so a depth-stencil target returns depth floats
  // here and needs read_stencil for its stencil.
  const VkImageAspectFlags aspect =
      g.aspect == VK_IMAGE_ASPECT_COLOR_BIT ? VK_IMAGE_ASPECT_COLOR_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
  const u64 bytes = copy_out(g, aspect, 4);
  std::vector<u32> out(bytes / 4);
  std::memcpy(out.data(), g_mapped, bytes);
  return out;
}

std::vector<u8> PassTest::read_stencil(u64 handle) {
  const u64 bytes = copy_out(image(handle), VK_IMAGE_ASPECT_STENCIL_BIT, 1);
  return std::vector<u8>(g_mapped, g_mapped + bytes);
}

void PassTest::submit(std::vector<std::shared_ptr<nvn::CmdList>> lists) {
  // gpu_submit may only queue the work in asynchronous mode; waiting on every frame lets read see
  // its results.
  nvn::gpu_submit(lists, nullptr);
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  if (nvn::async_gpu()) nvn::frame_wait_all();
}

// Colour handles fill a[0..n-1] and the depth handle a[8]; kNoPayload attaches no view block to
// the command.
nvn::Cmd PassTest::set_targets(std::vector<u64> colours, u64 depth) {
  nvn::Cmd c;
  c.op = nvn::Cmd::SetRenderTargets;
  c.n = u32(colours.size());
  for (size_t k = 0; k < colours.size(); ++k) c.a[k] = colours[k];
  c.a[8] = depth;
  c.payload = nvn::kNoPayload;
  return c;
}

nvn::Cmd PassTest::clear_colour(u32 slot, const float rgba[4], u32 mask) {
  nvn::Cmd c;
  c.op = nvn::Cmd::ClearColor;
  c.n = slot;
  c.mask = mask;
  // The four floats travel raw in f; clear_colour_words copies u32 words into the same bytes for
  // integer targets.
  std::memcpy(c.f, rgba, 16);
  return c;
}

nvn::Cmd PassTest::clear_colour_words(u32 slot, const u32 words[4], u32 mask) {
  nvn::Cmd c;
  c.op = nvn::Cmd::ClearColor;
  c.n = slot;
  c.mask = mask;
  std::memcpy(c.f, words, 16);
  return c;
}

// The tests pass 0x1 to clear depth and add 0xff00 to clear stencil as well; the stencil value
// goes in i[0].
nvn::Cmd PassTest::clear_depth(float depth, u32 mask, u32 stencil) {
  nvn::Cmd c;
  c.op = nvn::Cmd::ClearDepthStencil;
  c.mask = mask;
  c.f[0] = depth;
  c.i[0] = s32(stencil);
  return c;
}

nvn::Cmd PassTest::draw() {
  nvn::Cmd c;
  c.op = nvn::Cmd::DrawArrays;
  c.n = 4;  // triangles
  c.i[1] = 3;
  c.i[3] = 1;  // one instance, as a plain DrawArrays records it
  return c;
}

namespace {
// Scissor and Viewport share this layout: x, y, width and height in i[0..3].
nvn::Cmd rectangle(u8 op, s32 x, s32 y, s32 w, s32 h) {
  nvn::Cmd c;
  c.op = op;
  c.i[0] = x;
  c.i[1] = y;
  c.i[2] = w;
  c.i[3] = h;
  return c;
}
}  // namespace

nvn::Cmd PassTest::scissor(s32 x, s32 y, s32 w, s32 h) { return rectangle(nvn::Cmd::Scissor, x, y, w, h); }
nvn::Cmd PassTest::viewport(s32 x, s32 y, s32 w, s32 h) { return rectangle(nvn::Cmd::Viewport, x, y, w, h); }

nvn::Cmd PassTest::bind(u64 program) {
  nvn::Cmd c;
  c.op = nvn::Cmd::BindProgram;
  c.a[0] = program;
  return c;
}

std::shared_ptr<nvn::CmdList> PassTest::list(std::vector<nvn::Cmd> cmds) {
  auto l = std::make_shared<nvn::CmdList>();
  l->commands = std::move(cmds);
  return l;
}

// The log size is recorded first so only the text clears_log adds is parsed. The second line is
// searched from offset 1 so the first line's own prefix is skipped; if it is missing, v[4..7] stay
// zero.
PassTest::ClearCounts PassTest::clear_counts() {
  const size_t before = run_log().size();
  nvn::clears_log();
  const std::string text = run_log().substr(before);
  ClearCounts c{};
  unsigned long long v[8] = {};
  const size_t second = text.find("nvn clears: ", 1);
  EXPECT_EQ(std::sscanf(text.c_str(),
                        "nvn clears: %llu deferred to the next pass on their targets, %llu of those passes with "
                        "draws, %llu alone (%llu",
                        &v[0], &v[1], &v[2], &v[3]),
            4)
      << text;
  EXPECT_NE(second, std::string::npos) << text;
  if (second != std::string::npos)
    EXPECT_EQ(std::sscanf(text.c_str() + second,
                          "nvn clears: %llu scissored (%llu of those outside the pass: whole target), %llu "
                          "channel-masked (%llu",
                          &v[4], &v[5], &v[6], &v[7]),
              4)
        << text;
  // The eight scanned values map to the fields in declaration order.
  c = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  return c;
}

}  // namespace nx::test
