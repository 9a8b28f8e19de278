// Libraries closed at run time in the AddressSanitizer lane: they stay mapped until the
// process ends, so memory their globals hold is no leak and the frames of a system
// library's allocations keep its name for the suppressions (tests.cmake runs these).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/os/vulkan_loader.h"
#include "tests/support/vk_validation.h"

namespace {

// The file names of every object mapped in the process now.
std::vector<std::string> mapped_objects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && info->dlpi_name[0]) static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

bool is_mapped(const std::string& file_name) {
  for (const std::string& path : mapped_objects())
    if (path.substr(path.rfind('/') + 1) == file_name) return true;
  return false;
}

// Opened, used and closed on a thread of its own, so no copy of the library's pointer
// stays on the main stack where the leak scan would find it.
void use_and_close(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto keep = reinterpret_cast<void (*)()>(dlsym(lib, "nx_keep_memory"));
  ASSERT_NE(keep, nullptr) << dlerror();
  keep();
  EXPECT_EQ(dlclose(lib), 0) << dlerror();
}

// Unloaded before exit, the library's 128 bytes would be reported as a leak with no module
// to suppress it by, and the program would fail.
TEST(Unloaded, MemoryALibraryKeepsIsNoLeakAfterItIsClosed) {
  std::thread(use_and_close, NX_KEPT_MEMORY_PATH).join();
  EXPECT_TRUE(is_mapped("libnx_kept_memory.so"));
}

// The Vulkan loader unloads its driver and layers when the last instance is destroyed.
TEST(Unloaded, WhatTheVulkanLoaderLoadedStaysMapped) {
  if (access("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", R_OK) != 0)
    GTEST_SKIP() << "Mesa's CPU Vulkan driver is not installed";
  PFN_vkGetInstanceProcAddr gipa = nx::plat::vulkan_get_instance_proc_addr();
  ASSERT_NE(gipa, nullptr) << "libvulkan.so.1 or its vkGetInstanceProcAddr is missing";
  auto create_instance = reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
  ASSERT_NE(create_instance, nullptr);
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(create_instance(&info, nullptr, &instance), VK_SUCCESS);
  auto destroy_instance = reinterpret_cast<PFN_vkDestroyInstance>(gipa(instance, "vkDestroyInstance"));
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(gipa(instance, "vkEnumeratePhysicalDevices"));
  ASSERT_NE(destroy_instance, nullptr);
  ASSERT_NE(enumerate, nullptr);
  std::uint32_t count = 0;
  EXPECT_EQ(enumerate(instance, &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 1u) << "the entry pins Mesa's CPU driver";
  destroy_instance(instance, nullptr);

  for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so", "libVkLayer_MESA_device_select.so"})
    EXPECT_TRUE(is_mapped(name)) << name << " was unloaded with the instance";
  EXPECT_EQ(nx::test::validation_errors(), "");
}

}  // namespace
