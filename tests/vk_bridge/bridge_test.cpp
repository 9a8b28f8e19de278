// The bridge on Mesa's CPU device under the validation layer: the guest's instance,
// lookups, device, surface, and the renderer's own bring-up beside it. Every step is a
// guest call: arguments in a register file, through the registered wrapper.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "platform/os/plat.h"
#include "platform/os/window/game_window.h"
#include "runtime/hle.h"
#include "tests/support/child.h"
#include "tests/support/vk_validation.h"
#include "vk/vk_bridge.h"
#include "vk/vk_bridge_parts.h"
#include "vk/vk_gen.h"

namespace nx::vk {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

template <typename T>
u64 a(T* p) {
  return reinterpret_cast<u64>(p);
}

u64 guest(const char* name, std::initializer_list<u64> args) {
  CPU cpu{};
  unsigned i = 0;
  for (u64 v : args) cpu.x[i++] = v;
  HostFn fn = hle_lookup(name);
  EXPECT_NE(fn, nullptr) << name;
  if (fn) fn(cpu);
  return cpu.x[0];
}

u64 lookup(VkInstance instance, const char* name) { return guest("vkGetInstanceProcAddr", {a(instance), a(name)}); }

// The guest's instance with the given extensions, through its create info.
VkInstance make_instance(std::vector<const char*> extensions, VkInstanceCreateFlags flags = 0) {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.flags = flags;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = u32(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkInstance instance = VK_NULL_HANDLE;
  EXPECT_EQ(guest("vkCreateInstance", {a(&info), 0xBAD0BAD0BAD0, a(&instance)}), u64(VK_SUCCESS)) << test::run_log();
  return instance;
}

VkPhysicalDevice enumerate(VkInstance instance) {
  u32 count = 0;
  EXPECT_EQ(guest("vkEnumeratePhysicalDevices", {a(instance), a(&count), 0}), u64(VK_SUCCESS));
  EXPECT_EQ(count, 1u);
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  count = 1;
  EXPECT_EQ(guest("vkEnumeratePhysicalDevices", {a(instance), a(&count), a(&physical)}), u64(VK_SUCCESS));
  EXPECT_EQ(bridge::physical(), physical);
  return physical;
}

VkDevice make_device(VkPhysicalDevice physical, std::vector<const char*> extensions) {
  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = u32(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkDevice device = VK_NULL_HANDLE;
  EXPECT_EQ(guest("vkCreateDevice", {a(physical), a(&info), 0xBAD0BAD0BAD0, a(&device)}), u64(VK_SUCCESS));
  return device;
}

// The console's surface create info: sType, next, flags, then the window at byte 24.
struct ViSurfaceInfo {
  u32 type = 1000062000;
  u32 pad = 0;
  u64 next = 0;
  u64 flags = 0;
  void* window = nullptr;
};

u64 make_surface(VkInstance instance) {
  ViSurfaceInfo info;
  info.window = plat::create_window();
  EXPECT_NE(info.window, nullptr);
  u64 surface = 0;
  EXPECT_EQ(guest("vkCreateViSurfaceNN", {a(instance), a(&info), 0xBAD0BAD0BAD0, a(&surface)}), u64(VK_SUCCESS))
      << test::run_log();
  return surface;
}

TEST(Bridge, InstanceLookupsDeviceAndSurface) {
  // Extensions: the host's plus the console's, two-call with VK_INCOMPLETE.
  u32 total = 0;
  EXPECT_EQ(guest("vkEnumerateInstanceExtensionProperties", {0, a(&total), 0}), u64(VK_SUCCESS));
  ASSERT_GE(total, 3u);
  std::vector<VkExtensionProperties> ext(total);
  u32 count = total - 1;
  EXPECT_EQ(guest("vkEnumerateInstanceExtensionProperties", {0, a(&count), a(ext.data())}), u64(VK_INCOMPLETE));
  EXPECT_EQ(count, total - 1);
  count = total;
  EXPECT_EQ(guest("vkEnumerateInstanceExtensionProperties", {0, a(&count), a(ext.data())}), u64(VK_SUCCESS));
  EXPECT_STREQ(ext[total - 1].extensionName, "VK_NN_vi_surface");
  count = 5;
  EXPECT_EQ(guest("vkEnumerateInstanceLayerProperties", {a(&count)}), u64(VK_SUCCESS));
  EXPECT_EQ(count, 0u);

  // Before an instance: the console's surface command is bridged, a device command unknown.
  EXPECT_EQ(lookup(nullptr, "vkCreateViSurfaceNN"), hle_address("vkCreateViSurfaceNN"));
  EXPECT_EQ(lookup(nullptr, "vkCmdDraw"), 0u);

  VkInstance instance = make_instance({"VK_NN_vi_surface", "VK_KHR_surface", "VK_EXT_debug_utils"});
  ASSERT_NE(instance, nullptr);
  std::string log = test::run_log();
  EXPECT_TRUE(has(log, "vkCreateInstance: game wants VK_NN_vi_surface (not on this host, dropped)\n")) << log;
  EXPECT_TRUE(has(log, "vkCreateInstance: game wants VK_KHR_surface\n")) << log;
  EXPECT_TRUE(has(log, "vkCreateInstance -> 0 (3 extensions, 0 layers)")) << log;

  EXPECT_EQ(lookup(instance, "vkCmdDraw"), hle_address("vkCmdDraw"));
  EXPECT_EQ(lookup(nullptr, "vkCmdDraw"), hle_address("vkCmdDraw")) << "a null instance means the guest's";
  EXPECT_EQ(lookup(instance, "vkCreateXlibSurfaceKHR"), 0u) << "known to the host, but no wrapper";
  EXPECT_TRUE(has(test::run_log(), "vkGetInstanceProcAddr(vkCreateXlibSurfaceKHR) -> null"));

  VkPhysicalDevice physical = enumerate(instance);
  ASSERT_NE(physical, nullptr);
  count = 0;
  VkPhysicalDevice none = VK_NULL_HANDLE;
  EXPECT_EQ(guest("vkEnumeratePhysicalDevices", {a(instance), a(&count), a(&none)}), u64(VK_INCOMPLETE));
  EXPECT_TRUE(has(test::run_log(), "vk: using llvmpipe"));

  VkDevice device = make_device(physical, {"VK_KHR_swapchain", "VK_NN_no_such_extension"});
  ASSERT_NE(device, nullptr);
  log = test::run_log();
  EXPECT_TRUE(has(log, "vkCreateDevice: game wants VK_KHR_swapchain\n")) << log;
  EXPECT_TRUE(has(log, "vkCreateDevice: game wants VK_NN_no_such_extension (not on this GPU, dropped)")) << log;
  EXPECT_EQ(guest("vkGetDeviceProcAddr", {a(device), a("vkQueueSubmit")}), hle_address("vkQueueSubmit"));
  EXPECT_EQ(guest("vkGetDeviceProcAddr", {a(device), a("vkNoSuchCommand")}), 0u);
  VkQueue queue = VK_NULL_HANDLE;
  guest("vkGetDeviceQueue", {a(device), 0, 0, a(&queue)});
  EXPECT_NE(queue, nullptr);

  const u64 surface = make_surface(instance);
  EXPECT_EQ(surface, 0xFA4E00000001ull);
  EXPECT_EQ(bridge::new_handle(), 0xFA4E00000002ull);
  VkBool32 supported = VK_FALSE;
  EXPECT_EQ(guest("vkGetPhysicalDeviceSurfaceSupportKHR", {a(physical), 0, surface, a(&supported)}), u64(VK_SUCCESS));
  EXPECT_EQ(supported, VK_TRUE);
  VkSurfaceCapabilitiesKHR caps{};
  EXPECT_EQ(guest("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", {a(physical), surface, a(&caps)}), u64(VK_SUCCESS));
  EXPECT_GE(caps.maxImageExtent.width, 1u);
  count = 0;
  EXPECT_EQ(guest("vkGetPhysicalDeviceSurfaceFormatsKHR", {a(physical), surface, a(&count), 0}), u64(VK_SUCCESS));
  EXPECT_GE(count, 1u);
  count = 0;
  EXPECT_EQ(guest("vkGetPhysicalDeviceSurfacePresentModesKHR", {a(physical), surface, a(&count), 0}),
            u64(VK_SUCCESS));
  EXPECT_GE(count, 1u);
  EXPECT_NE(bridge::host_surface(surface), surface);
  EXPECT_EQ(bridge::host_surface(0x1234), 0x1234u) << "not a bridge handle";
  EXPECT_EQ(bridge::refresh_host_surface(0x1234), 0u);

  // The renderer brings itself up beside the guest; the guest's debug-utils command,
  // which only the guest's instance resolves, still reaches the driver.
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    ASSERT_TRUE(nvn::init()) << test::run_log();
  }
  VkDebugUtilsObjectNameInfoEXT name{};
  name.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
  name.objectType = VK_OBJECT_TYPE_DEVICE;
  name.objectHandle = a(device);
  name.pObjectName = "guest device";
  EXPECT_EQ(guest("vkSetDebugUtilsObjectNameEXT", {a(device), a(&name)}), u64(VK_SUCCESS));

  guest("vkDestroySurfaceKHR", {a(instance), surface, 0xBAD0BAD0BAD0});
  EXPECT_EQ(bridge::refresh_host_surface(surface), 0u) << "gone from the map";
  guest("vkDestroyDevice", {a(device), 0xBAD0BAD0BAD0});
  guest("vkDestroyInstance", {a(instance), 0xBAD0BAD0BAD0});
  EXPECT_EQ(bridge::physical(), nullptr);
  EXPECT_EQ(guest_instance(), nullptr);
  count = 1;
  EXPECT_EQ(guest("vkEnumeratePhysicalDevices", {a(instance), a(&count), 0}), u64(u32(VK_ERROR_INITIALIZATION_FAILED)));
}

// The renderer first: the guest's first lookup (the bridge's bootstrap) keeps what the
// renderer's instance filled in, and the renderer goes on submitting.
TEST(RendererFirst, GuestLookupKeepsTheRenderersSlots) {
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    ASSERT_TRUE(nvn::init()) << test::run_log();
  }
  EXPECT_EQ(lookup(nullptr, "vkCreateInstance"), hle_address("vkCreateInstance"));
  ASSERT_NE(p_vkQueueSubmit, nullptr);
  ASSERT_NE(p_vkCreateFence, nullptr);
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  VkFenceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  ASSERT_EQ(p_vkCreateFence(nvn::vk_device(), &info, nullptr, &fence), VK_SUCCESS);
  ASSERT_EQ(p_vkQueueSubmit(nvn::vk_queue(), 0, nullptr, fence), VK_SUCCESS);
  EXPECT_EQ(p_vkWaitForFences(nvn::vk_device(), 1, &fence, VK_TRUE, ~0ull), VK_SUCCESS);
  p_vkDestroyFence(nvn::vk_device(), fence, nullptr);
}

// A surface whose re-make fails (the stand-in loader fails the second surface creation)
// answers VK_ERROR_SURFACE_LOST_KHR without a host call, and keeps trying.
TEST(SurfaceLost, FailedRemakeAnswersSurfaceLost) {
  VkInstance instance = make_instance({"VK_KHR_surface"});
  VkPhysicalDevice physical = enumerate(instance);
  const u64 surface = make_surface(instance);
  VkSurfaceCapabilitiesKHR caps{};
  for (int i = 0; i < 2; ++i) {
    CPU cpu{};
    cpu.x[0] = a(physical);
    cpu.x[1] = surface;
    cpu.x[2] = a(&caps);
    surface_query(cpu, SurfaceQuery::kCapabilities, 2);
    EXPECT_EQ(cpu.x[0], u64(u32(VK_ERROR_SURFACE_LOST_KHR)));
  }
  EXPECT_TRUE(has(test::run_log(), "vk: surface re-made on window ")) << test::run_log();
  EXPECT_TRUE(has(test::run_log(), " (generation 2): -2")) << test::run_log();
  guest("vkDestroySurfaceKHR", {a(instance), surface, 0});
  guest("vkDestroyInstance", {a(instance), 0});
}

// NX_VK_VALIDATION=1: one layer and the debug-utils extension; the instance's own
// validation messages reach the log.
TEST(Validation, MessagesDuringCreationReachTheLog) {
  VkInstance instance = make_instance({"VK_KHR_surface"}, VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR);
  const std::string log = test::run_log();
  EXPECT_TRUE(has(log, "vkCreateInstance -> 0 (3 extensions, 1 layers)")) << log;
  EXPECT_TRUE(has(log, "[vk] Validation Error: [ VUID-VkInstanceCreateInfo-flags-06559 ]")) << log;
  guest("vkDestroyInstance", {a(instance), 0});
}

// No loader: a child whose library path holds a loader without vkGetInstanceProcAddr.
TEST(NoLoader, FirstLookupEndsTheProcess) {
  if (plat::env("NX_TEST_NO_LOADER")) {
    lookup(nullptr, "vkCreateInstance");
    return;
  }
  const test::ChildResult r = test::run_child(
      "/proc/self/exe", {"--gtest_filter=NoLoader.*"},
      {"NX_TEST_NO_LOADER=1", std::string("LD_LIBRARY_PATH=") + NX_EMPTY_LOADER_DIR, "NX_LOG=/dev/null"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out + r.err, "FATAL: no Vulkan loader")) << r.out << r.err;
}

}  // namespace
}  // namespace nx::vk
