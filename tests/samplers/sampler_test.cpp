// Guest sampler settings become cached Vulkan samplers on Mesa's CPU device.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "nvn/front/sampler_settings.h"
#include "tests/samplers/sampler_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using test::g_sampler_creates;

class Samplers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The floor is fixed at the first mipmapped linear sampler of the process.
    set_anisotropy(8);
    test::sampler_device_up();
  }
  void TearDown() override { test::expect_no_validation_messages(); }
  std::lock_guard<std::recursive_mutex> lock{gpu_lock()};

  // The create-info of the newest vkCreateSampler call for a fresh info.
  VkSamplerCreateInfo made_from(const SamplerInfo& info, bool compare = false) {
    size_t before = g_sampler_creates.size();
    EXPECT_NE(sampler_for(info, compare), VK_NULL_HANDLE);
    EXPECT_GT(g_sampler_creates.size(), before) << "expected a new sampler";
    return g_sampler_creates.back();
  }
};

TEST_F(Samplers, CreateInfosFollowTheGuestSettings) {
  VkPhysicalDeviceProperties props{};
  vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
  struct Case {
    const char* name;
    SamplerInfo info;
    VkFilter mag, min;
    VkSamplerMipmapMode mip;
    float min_lod, max_lod;
    VkBool32 aniso;
    float max_aniso;
  };
  auto with = [](u32 min, u32 mag, float lo, float hi, float aniso, float bias = 0) {
    SamplerInfo i;
    i.min_filter = min;
    i.mag_filter = mag;
    i.min_lod = lo;
    i.max_lod = hi;
    i.max_anisotropy = aniso;
    i.lod_bias = bias;
    return i;
  };
  const float top = std::min(16.0f, props.limits.maxSamplerAnisotropy);
  const Case table[] = {
      {"min 0 ignores the LOD clamp", with(0, 0, 2, 9, 1), VK_FILTER_NEAREST, VK_FILTER_NEAREST,
       VK_SAMPLER_MIPMAP_MODE_NEAREST, 0, 0.25f, VK_FALSE, 1},
      {"min 1 ignores the LOD clamp", with(1, 1, 3, 8, 1), VK_FILTER_LINEAR, VK_FILTER_LINEAR,
       VK_SAMPLER_MIPMAP_MODE_NEAREST, 0, 0.25f, VK_FALSE, 1},
      {"min 4 nearest with linear mips", with(4, 0, -2, 5, 1), VK_FILTER_NEAREST, VK_FILTER_NEAREST,
       VK_SAMPLER_MIPMAP_MODE_LINEAR, 0, 5, VK_FALSE, 1},
      {"max LOD below min LOD", with(2, 0, 3, 1, 1), VK_FILTER_NEAREST, VK_FILTER_NEAREST,
       VK_SAMPLER_MIPMAP_MODE_NEAREST, 3, 3, VK_FALSE, 1},
      {"trilinear takes the user's floor", with(5, 1, 0, 10, 1), VK_FILTER_LINEAR, VK_FILTER_LINEAR,
       VK_SAMPLER_MIPMAP_MODE_LINEAR, 0, 10, VK_TRUE, 8},
      {"guest anisotropy 32 is capped", with(5, 1, 0, 11, 32), VK_FILTER_LINEAR, VK_FILTER_LINEAR,
       VK_SAMPLER_MIPMAP_MODE_LINEAR, 0, 11, VK_TRUE, top},
      {"no floor with a nearest mag filter", with(5, 0, 0, 12, 1), VK_FILTER_NEAREST, VK_FILTER_LINEAR,
       VK_SAMPLER_MIPMAP_MODE_LINEAR, 0, 12, VK_FALSE, 1},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    VkSamplerCreateInfo made = made_from(c.info);
    EXPECT_EQ(made.magFilter, c.mag);
    EXPECT_EQ(made.minFilter, c.min);
    EXPECT_EQ(made.mipmapMode, c.mip);
    EXPECT_EQ(made.minLod, c.min_lod);
    EXPECT_EQ(made.maxLod, c.max_lod);
    EXPECT_EQ(made.anisotropyEnable, c.aniso);
    EXPECT_EQ(made.maxAnisotropy, c.max_aniso);
  }
}

TEST_F(Samplers, WrapBorderCompareAndBiasMapToVulkan) {
  SamplerInfo i;
  i.min_filter = 2;
  i.wrap[0] = 1, i.wrap[1] = 3, i.wrap[2] = 5;
  i.border[0] = 1, i.border[3] = 1;
  i.compare_func = 4;  // LEQUAL
  i.lod_bias = 1e6f;
  VkSamplerCreateInfo made = made_from(i, true);
  EXPECT_EQ(made.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
  EXPECT_EQ(made.addressModeV, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
  EXPECT_EQ(made.addressModeW, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
  EXPECT_EQ(made.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
  EXPECT_TRUE(made.compareEnable);
  EXPECT_EQ(made.compareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
  VkPhysicalDeviceProperties props{};
  vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
  EXPECT_EQ(made.mipLodBias, props.limits.maxSamplerLodBias) << "the bias is clamped to the device's range";

  i.wrap[0] = 6, i.wrap[1] = 0, i.wrap[2] = 9;
  i.border[0] = 0;
  i.lod_bias = -1e6f;
  made = made_from(i, false);
  EXPECT_EQ(made.addressModeU, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
  EXPECT_EQ(made.addressModeV, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  EXPECT_EQ(made.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  EXPECT_EQ(made.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK);
  EXPECT_FALSE(made.compareEnable);
  EXPECT_EQ(made.compareOp, VK_COMPARE_OP_ALWAYS);
  EXPECT_EQ(made.mipLodBias, -props.limits.maxSamplerLodBias);

  i.border[3] = 0.5f;
  EXPECT_EQ(made_from(i).borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
}

TEST_F(Samplers, EqualCreateInfosShareOneSampler) {
  SamplerInfo i;
  i.min_filter = 3;
  i.max_lod = 6;
  const size_t before = g_sampler_creates.size();
  std::set<VkSampler> answers;
  for (int n = 0; n < 5000; ++n) {
    i.border[2] = float(n) / 5000.0f;  // blue never reaches the Vulkan sampler
    answers.insert(sampler_for(i, false));
  }
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(g_sampler_creates.size(), before + 1);
  EXPECT_EQ(sampler_for(i, false), *answers.begin());
  // The same info with depth compare is another sampler.
  VkSampler compared = sampler_for(i, true);
  EXPECT_NE(compared, *answers.begin());
  EXPECT_EQ(g_sampler_creates.size(), before + 2);
  EXPECT_EQ(sampler_for(i, true), compared);
}

// vkCreateSampler failing: the default sampler stands in and the next call tries again.
VkResult g_fail_result = VK_SUCCESS;
PFN_vkCreateSampler g_watched = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL failing_create(VkDevice d, const VkSamplerCreateInfo* info,
                                              const VkAllocationCallbacks* a, VkSampler* out) {
  if (g_fail_result != VK_SUCCESS) return g_fail_result;
  return g_watched(d, info, a, out);
}

TEST_F(Samplers, FailedCreationAnswersTheDefaultAndIsRetried) {
  SamplerInfo i;
  i.min_filter = 2;
  i.max_lod = 4.5f;
  VkSampler default_sampler = sampler_for(none, false);
  ASSERT_NE(default_sampler, VK_NULL_HANDLE);
  g_watched = vk::p_vkCreateSampler;
  vk::p_vkCreateSampler = failing_create;
  g_fail_result = VK_ERROR_OUT_OF_HOST_MEMORY;
  EXPECT_EQ(sampler_for(i, false), default_sampler);
  g_fail_result = VK_SUCCESS;
  VkSampler real = sampler_for(i, false);
  vk::p_vkCreateSampler = g_watched;
  EXPECT_NE(real, VK_NULL_HANDLE);
  EXPECT_NE(real, default_sampler);
  EXPECT_NE(test::run_log().find("vkCreateSampler failed (-1)"), std::string::npos);
}

}  // namespace
}  // namespace nx::nvn
