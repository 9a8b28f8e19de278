// Bring-up when one Vulkan call fails: each case runs in a child whose loader is a
// stand-in (failing_loader/) failing that call. Bring-up stops with the failure logged
// and stays failed; a descriptor pool that could not be made answers every request as
// an exhausted one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "platform/os/plat.h"
#include "tests/support/child.h"
#include "tests/vk_device/vk_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

struct Case {
  const char* fail;      // NX_TEST_VK_FAIL
  const char* mode;      // an extra switch for the child, or ""
  bool up;               // bring-up still succeeds
  const char* expected;  // in the child's log
};

const Case kCases[] = {
    {"vkGetPhysicalDeviceProperties", "", false, "offers Vulkan 1.2: Vulkan 1.3 is needed"},
    {"vkGetDeviceQueue", "", false, "nvn/vk: vkGetDeviceQueue failed"},
    {"vkCreateCommandPool", "", false, "nvn/vk: vkCreateCommandPool failed (-2)"},
    {"vkAllocateCommandBuffers", "", false, "nvn/vk: vkAllocateCommandBuffers failed (-2)"},
    {"vkCreateFence", "", false, "nvn/vk: vkCreateFence failed (-2)"},
    {"vkCreateSemaphore", "", false, "nvn/vk: vkCreateSemaphore failed (-2)"},
    {"vkCreateSemaphore:2", "", false, "nvn/vk: vkCreateSemaphore failed (-2)"},
    {"vkCreateBuffer", "", false, "nvn/vk: vkCreateBuffer (upload buffer) failed (-2)"},
    {"vkAllocateMemory", "", false, "nvn/vk: vkAllocateMemory (upload buffer) failed (-2)"},
    {"vkBindBufferMemory", "", false, "nvn/vk: vkBindBufferMemory (upload buffer) failed (-2)"},
    {"vkMapMemory", "", false, "nvn/vk: vkMapMemory (upload buffer) failed (-2)"},
    // The frame slots' own objects (the second call on).
    {"vkAllocateCommandBuffers:2", "", false, "nvn/vk: frame slot failed (-2)"},
    {"vkCreateFence:2", "", false, "nvn/vk: frame slot failed (-2)"},
    {"vkCreateSemaphore:3", "", false, "nvn/vk: frame slot failed (-2)"},
    // The synchronous path's one descriptor pool.
    {"vkCreateDescriptorPool", "NX_PIPELINED=0", true, "nvn/vk: descriptor pool exhausted"},
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The child: brings the device up once (or fails), tries again, and on a device asks
// for a descriptor set. Prints what it saw for the parent.
void child() {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const bool up = init();
  const std::string first = test::run_log();
  EXPECT_EQ(init(), up);
  if (!up) {
    EXPECT_EQ(test::run_log(), first) << "a failed bring-up is not tried again";
    std::printf("bring-up failed\n");
    return;
  }
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  ASSERT_EQ(vk::p_vkCreateDescriptorSetLayout(vk_device(), &info, nullptr, &layout), VK_SUCCESS);
  std::printf("bring-up done, descriptor set %s\n", descriptor_set(layout) ? "made" : "refused");
  vk::p_vkDestroyDescriptorSetLayout(vk_device(), layout, nullptr);
}

TEST(BringUpFailure, EachFailedStepStopsBringUpForGood) {
  if (plat::env("NX_TEST_VK_FAIL")) return child();
  test::TempDir dir;
  // The children run a few at once: each spends most of its time starting (the loader,
  // the validation layer, the CPU's device), little of it on its one failing call.
  constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
  std::vector<test::ChildResult> results(kCount);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < kCount; i = next++) {
      const Case& c = kCases[i];
      std::vector<std::string> env = {std::string("NX_TEST_VK_FAIL=") + c.fail,
                                      "NX_LOG=" + dir / (std::string(c.fail) + ".log"),
                                      std::string("LD_LIBRARY_PATH=") + NX_FAILING_LOADER_DIR};
      if (*c.mode) env.push_back(c.mode);
      results[i] =
          test::run_child("/proc/self/exe", {"--gtest_filter=BringUpFailure.EachFailedStepStopsBringUpForGood"}, env);
    }
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < 4; ++t) workers.emplace_back(work);
  work();
  for (std::thread& t : workers) t.join();
  for (size_t i = 0; i < kCount; ++i) {
    const Case& c = kCases[i];
    const test::ChildResult& r = results[i];
    SCOPED_TRACE(c.fail);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.up ? "bring-up done, descriptor set refused" : "bring-up failed")) << r.out;
    const std::string text = test::read_file(dir / (std::string(c.fail) + ".log"));
    EXPECT_TRUE(has(text, c.expected)) << text;
    if (!c.up) {
      EXPECT_FALSE(has(text, ", Vulkan 1.3, queue family ")) << text;
    }
  }
}

}  // namespace
}  // namespace nx::nvn
