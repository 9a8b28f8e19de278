// Our EASU and RCAS shaders against the published FSR 1 shaders on the same picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <mutex>

#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_fsr.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/device/present_settings.h"
#include "nvn/resources/nvn_image.h"
#include "tests/support/present_fixture.h"
#include "vk/vk_gen.h"

#ifdef NX_FSR1_REFERENCE
#include "fsr_easu_ref.h"
#include "fsr_rcas_ref.h"
#include "tests/present/fsr1/fsr1_constants.h"
#endif

namespace nx::test {
namespace {

using namespace nx::vk;

#ifdef NX_FSR1_REFERENCE

// The picture is upscaled by 2 in each direction, from 320x180 to 640x360, and the display opens
// at the output size.
constexpr u32 kInW = 320, kInH = 180, kOutW = 640, kOutH = 360;

// Gradients, a circle and thin diagonal lines: edges in every direction.
void busy_picture(u32 x, u32 y, u8* rgba) {
  const float fx = float(x) / kInW, fy = float(y) / kInH;
  // 0.5625 is 180/320, so the circle, with a radius of 0.2 of the width (64 pixels), is round in
  // pixels rather than stretched.
  const float dx = fx - 0.5f, dy = (fy - 0.5f) * 0.5625f;
  const bool circle = std::sqrt(dx * dx + dy * dy) < 0.2f;
  // The +1000 keeps 3x - y from dropping below zero in unsigned arithmetic for every row under
  // 1000.
  const bool line = (x + 2 * y) % 23 < 2 || (3 * x + 1000 - y) % 37 == 0;
  rgba[0] = u8(circle ? 230 : 255 * fx);
  rgba[1] = u8(line ? 20 : 255 * fy);
  // Outside the circle, blue alternates in 8-pixel squares.
  rgba[2] = u8(circle ? 40 : ((x / 8 + y / 8) % 2 ? 200 : 60));
  rgba[3] = 255;
}

// An image the blit can write and the copy can read.
struct Target {
  nvn::GpuImage image;
  // Makes a device-local RGBA8 image used only for transfers, and sets format and size on the
  // GpuImage for later steps; it returns false at the first Vulkan call that fails.
  bool make(u32 w, u32 h) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {w, h, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (p_vkCreateImage(nvn::vk_device(), &info, nullptr, &image.image) != VK_SUCCESS) return false;
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(nvn::vk_device(), image.image, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = nvn::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (p_vkAllocateMemory(nvn::vk_device(), &alloc, nullptr, &image.memory) != VK_SUCCESS) return false;
    p_vkBindImageMemory(nvn::vk_device(), image.image, image.memory, 0);
    image.format = VK_FORMAT_R8G8B8A8_UNORM;
    image.width = w;
    image.height = h;
    return true;
  }
};

TEST(FsrReference, OursMatchesThePublishedShaders) {
  constexpr u64 kHandle = 0x7300;
  std::string why;
  // Skips, giving the reason, when no display can be started.
  if (!start_display(kOutW, kOutH, why)) GTEST_SKIP() << why;
  make_picture(kHandle, kInW, kInH, busy_picture);
  // The GPU lock is held until the end; it is recursive, so any call below that takes it again on
  // this thread does not block.
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  nvn::GpuImage* source = nvn::image_of(kHandle);
  ASSERT_NE(source, nullptr);

  Target ours;
  ASSERT_TRUE(ours.make(kOutW, kOutH));
  VkCommandBuffer cb = begin_work();
  // Our whole FSR path, recorded into ours.image.
  ASSERT_TRUE(nvn::fsr_record(cb, *source, ours.image, {kOutW, kOutH}, nullptr)) << run_log();
  end_work();

  // The reference: the same two passes through the published shaders.
  nvn::ComputePass easu, rcas;
  ASSERT_TRUE(nvn::make_compute_pass(easu, k_fsr_easu_ref, sizeof k_fsr_easu_ref, 64));
  ASSERT_TRUE(nvn::make_compute_pass(rcas, k_fsr_rcas_ref, sizeof k_fsr_rcas_ref, 16));
  VkSampler sampler = nvn::make_linear_sampler();
  VkDescriptorPool pool = nvn::make_pair_pool(2);
  VkDescriptorSet easu_set = nvn::allocate_set(pool, easu.set_layout);
  VkDescriptorSet rcas_set = nvn::allocate_set(pool, rcas.set_layout);
  nvn::GpuImage mid, out;
  ASSERT_TRUE(nvn::make_work_image(mid, {kOutW, kOutH}));
  ASSERT_TRUE(nvn::make_work_image(out, {kOutW, kOutH}));
  // EASU samples the source and writes mid; RCAS samples mid in the GENERAL layout, which mid
  // stays in after EASU writes it, and writes out.
  nvn::write_pair_set(easu_set, sampler, source->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, mid.view);
  nvn::write_pair_set(rcas_set, sampler, mid.view, VK_IMAGE_LAYOUT_GENERAL, out.view);
  // The reference's constants come from its own setup, so a wrong constant of ours shows.
  u32 easu_con[16], rcas_con[4];
  fsr1_easu_constants(kInW, kInH, kOutW, kOutH, easu_con);
  // RCAS gets the same sharpness our path uses, so any difference comes from the constants or the
  // shaders, not from a setting.
  fsr1_rcas_constants(nvn::fsr_sharpness(), rcas_con);
  cb = begin_work();
  // Before the dispatches touch the images, the layouts must match the ones the descriptor sets
  // were written with.
  nvn::transition(cb, *source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  nvn::transition(cb, mid, VK_IMAGE_LAYOUT_GENERAL);
  nvn::transition(cb, out, VK_IMAGE_LAYOUT_GENERAL);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, easu.pipeline);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, easu.layout, 0, 1, &easu_set, 0, nullptr);
  p_vkCmdPushConstants(cb, easu.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof easu_con, easu_con);
  // Each group covers 16x16 pixels: 640/16 = 40 columns and (360+15)/16 = 23 rows, that is 368
  // pixels, rounded up to cover the last partial row.
  p_vkCmdDispatch(cb, kOutW / 16, (kOutH + 15) / 16, 1);
  // Makes EASU's writes to mid visible to RCAS's reads; without it, RCAS may read mid before the
  // first pass has finished.
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, rcas.pipeline);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, rcas.layout, 0, 1, &rcas_set, 0, nullptr);
  p_vkCmdPushConstants(cb, rcas.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof rcas_con, rcas_con);
  p_vkCmdDispatch(cb, kOutW / 16, (kOutH + 15) / 16, 1);
  end_work();

  // Reads both 640x360 results back for a byte-by-byte comparison.
  const Picture a = read_image(ours.image), b = read_image(out);
  // Stated tolerance: 2 levels of 255 in any channel (both run the same float math;
  // what differs is only the order of a few operations).
  int worst = 0;
  u64 over = 0;
  // Compares the bytes of the two readbacks, keeping the largest difference and counting the bytes
  // that differ by more than 2.
  for (u64 i = 0; i < a.rgb.size(); ++i) {
    const int d = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    worst = std::max(worst, d);
    if (d > 2) over += 1;
  }
  // Both pictures are saved only when the comparison fails, so they can be looked at.
  if (over) {
    save_png(a, "fsr_ours");
    save_png(b, "fsr_reference");
  }
  EXPECT_EQ(over, 0u) << "worst difference " << worst;
  // The worst difference is reported as a test property and printed, even when the test passes.
  RecordProperty("worst_difference", worst);
  std::printf("FSR 1: ours against the published shaders: worst difference %d of 255\n", worst);

  // The smoke test that the comparison is not between two blank images.
  u64 lit = 0;
  // More than a quarter of the bytes above 100 shows that the output holds the picture rather than
  // black.
  for (u8 v : a.rgb) lit += v > 100;
  EXPECT_GT(lit, a.rgb.size() / 4);
}

// Our constant blocks are the published setup's, word for word, for upscales of every
// common ratio, odd sizes, and the sharpness range.
TEST(FsrReference, ConstantsAreThePublishedSetups) {
  // The sizes cover the common upscales, odd sizes and a 1x1 input, each checked word by word.
  struct Size {
    u32 in_w, in_h, out_w, out_h;
  };
  const Size sizes[] = {{kInW, kInH, kOutW, kOutH}, {1280, 720, 1920, 1080}, {960, 540, 2560, 1440},
                        {1600, 900, 3840, 2160},   {1280, 720, 3440, 1440}, {641, 359, 1283, 721},
                        {1, 1, 3, 7}};
  for (const Size& s : sizes) {
    u32 ours[16], theirs[16];
    nvn::easu_constants(s.in_w, s.in_h, s.out_w, s.out_h, ours);
    fsr1_easu_constants(s.in_w, s.in_h, s.out_w, s.out_h, theirs);
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(ours[i], theirs[i]) << "EASU word " << i << " for " << s.in_w << "x" << s.in_h << " to " << s.out_w
                                    << "x" << s.out_h;
  }
  // Sharpness runs from 0 to 3.5 and includes our own value.
  for (float sharpness : {0.0f, nvn::fsr_sharpness(), 0.2f, 1.0f, 2.0f, 3.5f}) {
    u32 ours[4], theirs[4];
    nvn::rcas_constants(sharpness, ours);
    fsr1_rcas_constants(sharpness, theirs);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ours[i], theirs[i]) << "RCAS word " << i << " at sharpness " << sharpness;
  }
}

#else

// Without the headers both tests still exist and report a skip that says how to enable them.
TEST(FsrReference, ConstantsAreThePublishedSetups) {
  GTEST_SKIP() << "the FSR 1 reference headers (ffx_a.h, ffx_fsr1.h) were not found when this was built "
                  "(set NX_FSR1_DIR)";
}

TEST(FsrReference, OursMatchesThePublishedShaders) {
  GTEST_SKIP() << "the FSR 1 reference headers (ffx_a.h, ffx_fsr1.h) were not found when this was built "
                  "(set NX_FSR1_DIR)";
}

#endif

}  // namespace
}  // namespace nx::test
