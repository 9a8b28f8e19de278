// The anisotropy floor from NX_ANISOTROPY, and the device's sampler budget; each runs in
// an entry of its own (both are fixed once per process).
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "nvn/front/sampler_settings.h"
#include "tests/samplers/sampler_fixture.h"

namespace nx::nvn {
namespace {

using test::g_sampler_creates;

SamplerInfo trilinear() {
  SamplerInfo i;
  i.min_filter = 5;
  i.mag_filter = 1;
  return i;
}

TEST(AnisotropyFloor, ThreeGivesTwo) {
  set_anisotropy(16);  // the switch replaces the setting
  test::sampler_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  ASSERT_NE(sampler_for(trilinear(), false), VK_NULL_HANDLE);
  ASSERT_FALSE(g_sampler_creates.empty());
  EXPECT_TRUE(g_sampler_creates.back().anisotropyEnable);
  EXPECT_EQ(g_sampler_creates.back().maxAnisotropy, 2.0f);
  EXPECT_NE(test::run_log().find("nvn/vk: anisotropic filtering at least 2x on mipmapped linear samplers"),
            std::string::npos);
  test::expect_no_validation_messages();
}

TEST(AnisotropyFloor, OneGivesNoFloorAndNoMessage) {
  set_anisotropy(16);
  test::sampler_device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  ASSERT_NE(sampler_for(trilinear(), false), VK_NULL_HANDLE);
  ASSERT_FALSE(g_sampler_creates.empty());
  EXPECT_FALSE(g_sampler_creates.back().anisotropyEnable);
  EXPECT_EQ(test::run_log().find("anisotropic filtering"), std::string::npos);
  test::expect_no_validation_messages();
}

TEST(SamplerBudget, CreationStopsBelowTheDeviceLimitAndReusesTheDefault) {
  constexpr u32 kLimit = 40;
  test::sampler_device_up(kLimit);
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const VkSampler default_sampler = sampler_for(none, false);
  ASSERT_NE(default_sampler, VK_NULL_HANDLE);
  std::set<VkSampler> distinct;
  u32 defaults = 0;
  for (int n = 0; n < 100; ++n) {
    SamplerInfo i;
    i.min_filter = 2;
    i.max_lod = 1.0f + float(n);
    VkSampler s = sampler_for(i, false);
    ASSERT_NE(s, VK_NULL_HANDLE);
    distinct.insert(s);
    if (s == default_sampler) ++defaults;
  }
  EXPECT_LE(g_sampler_creates.size(), kLimit);
  EXPECT_EQ(samplers_made(), g_sampler_creates.size());
  EXPECT_GT(defaults, 50u);
  EXPECT_EQ(distinct.size(), samplers_made());
  const std::string log = test::run_log();
  const std::string line = "further ones use the default sampler";
  ASSERT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged once";
  test::expect_no_validation_messages();
}

}  // namespace
}  // namespace nx::nvn
