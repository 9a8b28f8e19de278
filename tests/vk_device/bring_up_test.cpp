// Bring-up on Mesa's CPU device: the dispatch table, the log lines, the accessors and
// the sticky failure.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "nvn/device/device_limits.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/device/nvn_vk_features.h"
#include "platform/os/plat.h"
#include "tests/vk_device/vk_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using test::run_log;

// True when part occurs anywhere in text; the tests search the accumulated run log with it.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(BringUp, TableLogAndAccessors) {
  // The generated dispatch table has 770 entries, and the loop requires each name to compare
  // strictly after the one before, so the names are in ascending strcmp order with no duplicates.
  ASSERT_EQ(vk::g_entry_count, 770u);
  for (u64 i = 1; i < vk::g_entry_count; ++i)
    ASSERT_LT(std::strcmp(vk::g_entries[i - 1].name, vk::g_entries[i].name), 0) << vk::g_entries[i].name;
  // Before bring-up the device accessor is null and the feature block reports BC compression as 0.
  EXPECT_EQ(vk_device(), nullptr);
  EXPECT_EQ(vk_features()->textureCompressionBC, 0u);

  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  ASSERT_TRUE(init()) << run_log();
  // A second init after a successful one also returns true.
  EXPECT_TRUE(init());
  EXPECT_NE(vk_device(), nullptr);
  EXPECT_NE(vk_instance(), nullptr);
  EXPECT_NE(vk_physical(), nullptr);
  EXPECT_NE(vk_queue(), nullptr);
  EXPECT_NE(vk_gipa(), nullptr);
  EXPECT_EQ(vk_queue_family(), 0u);
  EXPECT_NE(vk::p_vkCreateFence, nullptr);
  EXPECT_NE(vk::p_vkEnumerateInstanceVersion, nullptr);
  // 256ull << 20 is 256 MiB; writing its last byte below shows the mapping spans the whole buffer.
  EXPECT_EQ(upload_size(), 256ull << 20);
  ASSERT_NE(upload_ptr(), nullptr);
  upload_ptr()[upload_size() - 1] = 1;  // the whole buffer is mapped
  EXPECT_EQ(vk_features()->textureCompressionBC, 1u);
  EXPECT_GE(vk_memory_properties()->memoryTypeCount, 1u);
  EXPECT_EQ(vk_max_clip_cull_distances(), 8u);
  // NX_UBWC_FLAGS=0 should turn ubwc_flags() off and NX_R11G11B10_EMULATE=1 should turn
  // native_r11g11b10() off; with either unset or set to anything else, both stay true.
  const bool ubwc_off = plat::env("NX_UBWC_FLAGS").value_or("") == "0";
  const bool emulate = plat::env("NX_R11G11B10_EMULATE").value_or("") == "1";
  EXPECT_EQ(ubwc_flags(), !ubwc_off);
  EXPECT_EQ(native_r11g11b10(), !emulate) << "lavapipe offers every feature render targets need";

  const std::string log = run_log();
  EXPECT_TRUE(has(log, "nvn/vk: GPU 0: llvmpipe")) << log;
  EXPECT_TRUE(has(log, "nvn/vk: using GPU 0, llvmpipe")) << log;
  // With NX_GPL=0 the log line ends "off (NX_GPL=0)" and vk_gpl() is false; otherwise it ends
  // "used" and vk_gpl() is true.
  const bool gpl_off = plat::env("NX_GPL").value_or("") == "0";
  EXPECT_TRUE(has(log, "nvn/vk: graphics pipeline library: extension 1, feature 1, fast linking 1, independent "
                       "interpolation 1: ") &&
              has(log, gpl_off ? ": off (NX_GPL=0); pipelineCreationCacheControl 1" : ": used; pipelineCreationCacheControl 1"))
      << log;
  EXPECT_EQ(vk_gpl(), !gpl_off);
  EXPECT_TRUE(vk_pipeline_cache_control());
  EXPECT_TRUE(has(log, "nvn/vk: samplerMirrorClampToEdge 1, shaderDrawParameters 1")) << log;
  EXPECT_TRUE(has(log, "nvn/vk: ASTC decoded to RGBA8 at upload (no textureCompressionASTC_LDR)")) << log;
  EXPECT_TRUE(has(log, "nvn/vk: depthClamp 1, depthBiasClamp 1, depthBounds 0, depth clip control 1 (extension 1)"))
      << log;
  EXPECT_TRUE(has(log, "nvn/vk: extensions present: ")) << log;
  // Memory type 0 on this device must be listed as device-local, host-visible, coherent and
  // cached.
  EXPECT_TRUE(has(log, "nvn/vk: memory types (D device-local, V host-visible, C coherent, $ cached, L lazy): 0:DVC$/h0"))
      << log;
  EXPECT_TRUE(has(log, "nvn/vk: upload ring in host-cached memory (type 0)")) << log;
  EXPECT_TRUE(has(log, "nvn/vk: surface: ")) << log;
  EXPECT_TRUE(has(log, "nvn/vk: pipelined fences (NX_PIPELINED): 2 submits in flight, 4 slots")) << log;
  EXPECT_TRUE(has(log, ", Vulkan 1.3, queue family 0")) << log;
  EXPECT_TRUE(has(log, ubwc_off ? "nvn/vk: colour image format list off" : "nvn/vk: colour image format list enabled"))
      << log;
  EXPECT_TRUE(has(log, emulate ? "nvn/vk: R11G11B10F as RGBA16F (format features 0x"
                               : "nvn/vk: R11G11B10F native (B10G11R11_UFLOAT) (format features 0x"))
      << log;
  // NX_GPU=7 names no device here, so bring-up must log the fallback; in every other run that
  // message must not appear.
  if (auto wanted = plat::env("NX_GPU"); wanted && *wanted == "7")
    EXPECT_TRUE(has(log, "nvn/vk: NX_GPU=7 matches no GPU: using the default")) << log;
  else
    EXPECT_FALSE(has(log, "matches no GPU")) << log;
}

// Replacement for vkCreateDescriptorPool that always fails with out-of-device-memory and hands
// back a null pool.
VkResult VKAPI_CALL no_pool(VkDevice, const VkDescriptorPoolCreateInfo*, const VkAllocationCallbacks*,
                            VkDescriptorPool* pool) {
  *pool = VK_NULL_HANDLE;
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// A slot pool that could not be made answers every request as an exhausted one.
TEST(PoolFailure, AnswersDescriptorPoolExhausted) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  ASSERT_TRUE(init());
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  ASSERT_EQ(vk::p_vkCreateDescriptorSetLayout(vk_device(), &info, nullptr, &layout), VK_SUCCESS);
  // Swapped in only after init, so bring-up's own pools succeed and the pools made from here on
  // fail; the entry is not put back.
  vk::p_vkCreateDescriptorPool = no_pool;
  ASSERT_TRUE(async_gpu());
  ASSERT_NE(frame_begin(true), nullptr);
  // With no pool behind the slot, the descriptor set request yields null and the submit still goes
  // through, logging the exhaustion.
  EXPECT_EQ(descriptor_set(layout), nullptr);
  frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
  EXPECT_TRUE(has(run_log(), "nvn/vk: descriptor pool exhausted")) << run_log();
}

// Runs where bring-up cannot succeed: the log must show a failed instance or no usable GPU.
TEST(NoDevice, FailureIsSticky) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  EXPECT_FALSE(init());
  const std::string first = run_log();
  EXPECT_TRUE(has(first, "nvn/vk: vkCreateInstance failed") || has(first, "nvn/vk: no GPU")) << first;
  // The failure is remembered: a second init returns false without logging anything new, so
  // nothing was retried.
  EXPECT_FALSE(init());
  EXPECT_EQ(run_log(), first) << "a second bring-up is not tried";
  EXPECT_EQ(vk_device(), nullptr);
  // Device-dependent queries report false once bring-up has failed.
  EXPECT_FALSE(native_r11g11b10());
  EXPECT_FALSE(ubwc_flags());
  flush_pipeline_cache();  // nothing to save without a device
}

}  // namespace
}  // namespace nx::nvn
