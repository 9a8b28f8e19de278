#include "tests/samplers/sampler_fixture.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "nvn/device/nvn_vk.h"
#include "platform/os/plat.h"
#include "tests/support/device_start.h"
#include "vk/vk_gen.h"

namespace nx::test {

using namespace nx::vk;

std::vector<VkSamplerCreateInfo> g_sampler_creates;

namespace {

PFN_vkCreateSampler g_real_create = nullptr;
PFN_vkGetPhysicalDeviceProperties g_real_properties = nullptr;
u32 g_max_samplers = 0;

VKAPI_ATTR VkResult VKAPI_CALL watched_create(VkDevice d, const VkSamplerCreateInfo* info,
                                              const VkAllocationCallbacks* a, VkSampler* out) {
  g_sampler_creates.push_back(*info);
  return g_real_create(d, info, a, out);
}

VKAPI_ATTR void VKAPI_CALL limited_properties(VkPhysicalDevice physical, VkPhysicalDeviceProperties* out) {
  g_real_properties(physical, out);
  out->limits.maxSamplerAllocationCount = g_max_samplers;
}

}  // namespace

void sampler_device_up(u32 max_samplers) {
  start_device();
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  if (!g_real_create) {
    g_real_create = p_vkCreateSampler;
    p_vkCreateSampler = watched_create;
  }
  if (max_samplers && !g_real_properties) {
    g_max_samplers = max_samplers;
    g_real_properties = p_vkGetPhysicalDeviceProperties;
    p_vkGetPhysicalDeviceProperties = limited_properties;
  }
}

void expect_no_validation_messages() {
  auto path = plat::env("NX_TEST_VALIDATION_LOG");
  if (!path) return;
  std::ifstream in(*path);
  std::string line, found;
  while (std::getline(in, line))
    if (line.find("Validation") != std::string::npos) found += line + "\n";
  EXPECT_EQ(found, "");
}

}  // namespace nx::test
