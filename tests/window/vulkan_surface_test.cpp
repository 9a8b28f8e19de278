// The Vulkan loader opened by name and a surface made on the game window, on Mesa's
// CPU device with the validation layer failing the test on any error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/window/game_window.h"
#include "platform/os/vulkan_loader.h"
#include "platform/os/window/window_size.h"
#include "tests/support/child.h"

namespace nx::plat {
namespace {

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// The error count is atomic because the callback may run on any thread. Only the message that took
// the count from 0 is stored.
std::atomic<int> g_validation_errors{0};
std::string g_first_error;

VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    if (g_validation_errors++ == 0) g_first_error = data->pMessage;
  }
  // Returning VK_FALSE lets the Vulkan call that raised the message continue as normal.
  return VK_FALSE;
}

// vulkan_create_surface looks up its entry point through the function it is given. A lookup that
// returns null stands for an instance without the extension.
TEST(VulkanLoader, SurfaceExtensionIsXlib) {
  EXPECT_STREQ(vulkan_surface_extension(), "VK_KHR_xlib_surface");
  // The surface starts nonzero so the test can see that the failing call cleared it.
  std::uint64_t surface = 1;
  // An instance without the extension's entry point: the call reports it and leaves null.
  EXPECT_EQ(vulkan_create_surface(VK_NULL_HANDLE, nullptr, &surface,
                                  [](VkInstance, const char*) -> PFN_vkVoidFunction { return nullptr; }),
            VK_ERROR_EXTENSION_NOT_PRESENT);
  EXPECT_EQ(surface, 0u);
}

TEST(VulkanLoader, SurfaceOnTheWindowSupportsPresent) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set";
  struct stat st;
  if (stat(kLavapipe, &st) != 0) GTEST_SKIP() << "Mesa's CPU Vulkan driver is not installed";
  // Mesa's CPU device only, and a runtime folder of this test's own.
  setenv("VK_DRIVER_FILES", kLavapipe, 1);
  nx::test::TempDir runtime_dir;
  chmod(runtime_dir.path().c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  PFN_vkGetInstanceProcAddr gipa = vulkan_get_instance_proc_addr();
  ASSERT_NE(gipa, nullptr) << "libvulkan.so.1 or its vkGetInstanceProcAddr is missing";
  // A second call must return the same pointer, so the loader library is opened only once.
  EXPECT_EQ(vulkan_get_instance_proc_addr(), gipa) << "each call opens the same loader";

  // vkCreateInstance is looked up with a null instance; every later entry point is looked up
  // through the instance.
  auto create_instance = reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
  ASSERT_NE(create_instance, nullptr);
  const char* layers[] = {"VK_LAYER_KHRONOS_validation"};
  // The generic surface extension, the platform surface extension from vulkan_surface_extension(),
  // and debug utils for the messenger. Their count, 3, must match enabledExtensionCount.
  const char* extensions[] = {"VK_KHR_surface", vulkan_surface_extension(), "VK_EXT_debug_utils"};
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_3;
  VkDebugUtilsMessengerCreateInfoEXT messenger_info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger_info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger_info.pfnUserCallback = on_message;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pNext = &messenger_info;  // also covers instance creation and destruction
  info.pApplicationInfo = &app;
  info.enabledLayerCount = 1;
  info.ppEnabledLayerNames = layers;
  info.enabledExtensionCount = 3;
  info.ppEnabledExtensionNames = extensions;
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(create_instance(&info, nullptr, &instance), VK_SUCCESS) << "validation layer or surface extensions missing";
// PROC declares a local named after each function and asserts that it is non-null. A missing entry
// point therefore ends the test before the function is called.
#define PROC(name) auto name = reinterpret_cast<PFN_##name>(gipa(instance, #name)); ASSERT_NE(name, nullptr)
  PROC(vkDestroyInstance);
  PROC(vkEnumeratePhysicalDevices);
  PROC(vkGetPhysicalDeviceProperties);
  PROC(vkGetPhysicalDeviceSurfaceSupportKHR);
  PROC(vkGetPhysicalDeviceSurfaceCapabilitiesKHR);
  PROC(vkDestroySurfaceKHR);
  PROC(vkCreateDebugUtilsMessengerEXT);
  PROC(vkDestroyDebugUtilsMessengerEXT);
#undef PROC
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  // The messenger chained through pNext covers only instance creation and destruction; this one
  // reports the calls made in between.
  ASSERT_EQ(vkCreateDebugUtilsMessengerEXT(instance, &messenger_info, nullptr, &messenger), VK_SUCCESS);

  // The first call only gets the device count, and the second fills a vector of that size.
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  ASSERT_GE(count, 1u);
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(devices[0], &props);
  // Because VK_DRIVER_FILES names only the CPU driver, the first device is expected to be of CPU
  // type.
  EXPECT_EQ(props.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU) << props.deviceName;

  void* window = create_window();
  ASSERT_NE(window, nullptr);
  std::uint64_t surface = 0;
  // The surface comes back as a 64-bit integer and is cast to the handle type before use.
  ASSERT_EQ(vulkan_create_surface(instance, window, &surface, gipa), VK_SUCCESS);
  ASSERT_NE(surface, 0u);
  VkSurfaceKHR s = reinterpret_cast<VkSurfaceKHR>(surface);
  VkBool32 present = VK_FALSE;
  // Only queue family 0 is checked for present support.
  ASSERT_EQ(vkGetPhysicalDeviceSurfaceSupportKHR(devices[0], 0, s, &present), VK_SUCCESS);
  EXPECT_TRUE(present) << "the CPU device cannot present to the game window";
  VkSurfaceCapabilitiesKHR caps;
  ASSERT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(devices[0], s, &caps), VK_SUCCESS);
  unsigned w = 0, h = 0;
  window_size(w, h);
  // The surface's current extent must equal window_size's answer, so both report the same client
  // area.
  EXPECT_EQ(caps.currentExtent.width, w);
  EXPECT_EQ(caps.currentExtent.height, h);

  // The surface and the messenger are destroyed before the instance. The error count is read last
  // so that errors raised during destruction, reported through the pNext messenger, are counted
  // too.
  vkDestroySurfaceKHR(instance, s, nullptr);
  vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
  vkDestroyInstance(instance, nullptr);
  EXPECT_EQ(g_validation_errors.load(), 0) << g_first_error;
}

}  // namespace
}  // namespace nx::plat
