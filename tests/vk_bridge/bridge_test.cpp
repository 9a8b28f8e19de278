// The bridge on Mesa's CPU device under the validation layer: the guest's instance,
// lookups, device, surface, and the renderer's own bring-up beside it. Every step is a
// guest call: arguments in a register file, through the registered wrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <regex>
#include <string>
#include <stdexcept>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "platform/os/plat.h"
#include "platform/os/window/game_window.h"
#include "runtime/hle.h"
#include "platform/os/settings/pc_settings.h"
#include "tests/support/hostile_file.h"
#include "tests/support/child.h"
#include "tests/support/screen.h"
#include "tests/support/x_windows.h"
#include "tests/support/vk_validation.h"
#include "tests/support/wait.h"
#include "vk/vk_bridge.h"
#include "vk/vk_bridge_parts.h"
#include "vk/vk_gen.h"
#include "vk/vk_offers.h"
#include "vk/vk_swapchain.h"
#include "vk/vk_wrap.h"
#include "tests/vk_bridge/guest_call.h"

namespace nx::vk {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using nx::test::a;
using nx::test::guest;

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

// Thrown on failure: every caller goes on to use the surface, and the test fails at
// once instead of handing a null one to the driver.
u64 make_surface(VkInstance instance) {
  ViSurfaceInfo info;
  info.window = plat::create_window();
  if (!info.window) throw std::runtime_error("no window for the surface:\n" + test::run_log());
  u64 surface = 0;
  EXPECT_EQ(guest("vkCreateViSurfaceNN", {a(instance), a(&info), 0xBAD0BAD0BAD0, a(&surface)}), u64(VK_SUCCESS))
      << test::run_log();
  if (!surface) throw std::runtime_error("the surface could not be made");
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

namespace nx::vk {
namespace {

// What a guest needs to draw into swapchains: instance, device, queue and surface.
struct Guest {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  u64 surface = 0;
  VkSurfaceCapabilitiesKHR caps{};
  VkCommandPool pool = VK_NULL_HANDLE;

  explicit Guest(std::vector<const char*> extensions = {"VK_KHR_surface"}) {
    instance = make_instance(extensions);
    physical = enumerate(instance);
    device = make_device(physical, {"VK_KHR_swapchain"});
    guest("vkGetDeviceQueue", {a(device), 0, 0, a(&queue)});
    surface = make_surface(instance);
    guest("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", {a(physical), surface, a(&caps)});
    VkCommandPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    p_vkCreateCommandPool(device, &info, nullptr, &pool);
  }
  ~Guest() {
    p_vkDeviceWaitIdle(device);
    p_vkDestroyCommandPool(device, pool, nullptr);
    guest("vkDestroySurfaceKHR", {a(instance), surface, 0});
    guest("vkDestroyDevice", {a(device), 0});
    guest("vkDestroyInstance", {a(instance), 0});
  }

  u64 swapchain(u32 images, VkExtent2D extent, u64 old = 0, VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR) {
    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = reinterpret_cast<VkSurfaceKHR>(surface);
    info.minImageCount = images;
    info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = mode;
    info.oldSwapchain = reinterpret_cast<VkSwapchainKHR>(old);
    u64 out = 0;
    EXPECT_EQ(guest("vkCreateSwapchainKHR", {a(device), a(&info), 0xBAD0BAD0BAD0, a(&out)}), u64(VK_SUCCESS))
        << test::run_log();
    return out;
  }

  std::vector<VkImage> images(u64 swapchain) {
    u32 count = 0;
    EXPECT_EQ(guest("vkGetSwapchainImagesKHR", {a(device), swapchain, a(&count), 0}), u64(VK_SUCCESS));
    std::vector<VkImage> out(count);
    EXPECT_EQ(guest("vkGetSwapchainImagesKHR", {a(device), swapchain, a(&count), a(out.data())}), u64(VK_SUCCESS));
    return out;
  }

  // Acquires, clears the image to `colour` (BGRA bytes) and presents; answers the index.
  u32 frame(u64 swapchain, const std::vector<VkImage>& images, const unsigned char colour[4]) {
    VkSemaphoreCreateInfo sinfo{};
    sinfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore acquired = VK_NULL_HANDLE;
    p_vkCreateSemaphore(device, &sinfo, nullptr, &acquired);
    u32 index = 99;
    EXPECT_EQ(guest("vkAcquireNextImageKHR", {a(device), swapchain, ~0ull, a(acquired), 0, a(&index)}),
              u64(VK_SUCCESS));
    if (index < images.size()) {
      EXPECT_EQ(draw_and_present(swapchain, images, index, colour, acquired), u64(VK_SUCCESS));
    }
    p_vkDestroySemaphore(device, acquired, nullptr);
    return index;
  }

  // Clears image `index` to `colour` after waiting for `acquired` (when not null) and
  // presents it; answers the present's result.
  u64 draw_and_present(u64 swapchain, const std::vector<VkImage>& images, u32 index, const unsigned char colour[4],
                       VkSemaphore acquired = VK_NULL_HANDLE) {
    VkSemaphoreCreateInfo sinfo{};
    sinfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore drawn = VK_NULL_HANDLE;
    p_vkCreateSemaphore(device, &sinfo, nullptr, &drawn);
    VkCommandBufferAllocateInfo cinfo{};
    cinfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cinfo.commandPool = pool;
    cinfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cinfo.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    p_vkAllocateCommandBuffers(device, &cinfo, &cb);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    p_vkBeginCommandBuffer(cb, &begin);
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = images[index];
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
    VkClearColorValue value{};
    for (int i = 0; i < 4; ++i) value.float32[i] = colour[i] / 255.0f;
    std::swap(value.float32[0], value.float32[2]);  // BGRA bytes to RGBA channels
    p_vkCmdClearColorImage(cb, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &b.subresourceRange);
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
    p_vkEndCommandBuffer(cb);
    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = acquired ? 1 : 0;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &drawn;
    EXPECT_EQ(p_vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
    VkSwapchainKHR chain = reinterpret_cast<VkSwapchainKHR>(swapchain);
    const u32 presented = index;
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &drawn;
    present.swapchainCount = 1;
    present.pSwapchains = &chain;
    present.pImageIndices = &index;
    const u64 r = guest("vkQueuePresentKHR", {a(queue), a(&present)});
    EXPECT_EQ(u64(chain), swapchain) << "the guest's array is left alone";
    EXPECT_EQ(index, presented);
    p_vkDeviceWaitIdle(device);
    p_vkFreeCommandBuffers(device, pool, 1, &cb);
    p_vkDestroySemaphore(device, drawn, nullptr);
    return r;
  }
};

std::string capture(u64 n) { return plat::data_root() + "/captures/frame_" + std::to_string(n) + ".bmp"; }

PFN_vkQueuePresentKHR g_real_present = nullptr;
// The host presents, then says out of date.
VkResult present_then_out_of_date(VkQueue queue, const VkPresentInfoKHR* info) {
  g_real_present(queue, info);
  return VK_ERROR_OUT_OF_DATE_KHR;
}

// NX_SCREENSHOT=2,5 for this entry.
TEST(Swapchain, FourHostImagesHideBehindThreeCopiedAndCaptured) {
  Guest g;
  const VkExtent2D extent = g.caps.currentExtent;
  const u64 chain = g.swapchain(4, extent);
  ASSERT_NE(chain, 0u);
  EXPECT_TRUE(has(test::run_log(), "vk: 4 host swapchain images, the game sees 3 (copied on present)\n"))
      << test::run_log();
  const std::vector<VkImage> images = g.images(chain);
  ASSERT_EQ(images.size(), 3u);
  u32 three = 3;
  std::vector<VkImage> two(2);
  three = 2;
  EXPECT_EQ(guest("vkGetSwapchainImagesKHR", {a(g.device), chain, a(&three), a(two.data())}), u64(VK_INCOMPLETE));

  const unsigned char colours[5][4] = {
      {0x10, 0x20, 0x30, 0xff}, {0x40, 0x50, 0x60, 0xff}, {0x70, 0x80, 0x90, 0xff},
      {0xa0, 0xb0, 0xc0, 0xff}, {0xd0, 0xe0, 0xf0, 0xff}};
  const u32 want[5] = {0, 1, 2, 0, 1};
  // A pipe where the fifth capture goes is said and left alone: writing it would wait for
  // a reader for ever.
  ASSERT_TRUE(test::make_hostile(capture(5), "fifo"));
  for (int f = 0; f < 5; ++f) EXPECT_EQ(g.frame(chain, images, colours[f]), want[f]) << "frame " << f + 1;
  const std::string log = test::run_log();
  EXPECT_TRUE(has(log, "vk: frame 1 presented (0), 0.0 fps")) << log;
  EXPECT_FALSE(has(log, "vk: frame 2 presented")) << log;
  EXPECT_TRUE(has(log, "screenshot: " + capture(5) + " could not be written (a pipe)")) << log;
  std::filesystem::remove(capture(5));

  for (int n : {2}) {
    const std::string file = test::read_file(capture(n));
    ASSERT_EQ(file.size(), 54 + std::size_t(extent.width) * extent.height * 4) << n;
    bool uniform = true;
    for (std::size_t i = 54; i < file.size(); ++i)
      uniform = uniform && static_cast<unsigned char>(file[i]) == colours[n - 1][(i - 54) % 4];
    EXPECT_TRUE(uniform) << "frame " << n;
  }
  for (int n : {1, 3, 4}) EXPECT_FALSE(test::file_exists(capture(n))) << n;
  guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
}

TEST(Swapchain, TwoImagesAreRaisedToThreeAndHandedOutDirectly) {
  Guest g;
  const std::size_t before = test::run_log().size();
  const u64 chain = g.swapchain(2, g.caps.currentExtent);
  const std::vector<VkImage> images = g.images(chain);
  EXPECT_EQ(images.size(), 3u);
  const std::string log = test::run_log().substr(before);
  EXPECT_TRUE(has(log, ", 3 images, present mode 2 -> 0")) << log;
  EXPECT_FALSE(has(log, "the game sees")) << log;
  const unsigned char colour[4] = {1, 2, 3, 255};
  EXPECT_LT(g.frame(chain, images, colour), 3u);
  guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
}

// The surface cannot take the guest's extent: the host swapchain is clamped to it and
// the guest draws into images of its own size.
TEST(Swapchain, AnExtentTheSurfaceCannotTakeMakesItVirtual) {
  Guest g;
  const VkExtent2D big{g.caps.currentExtent.width * 2, g.caps.currentExtent.height * 2};
  const u64 chain = g.swapchain(3, big);
  const std::vector<VkImage> images = g.images(chain);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_TRUE(has(test::run_log(), "the game sees 3 (copied on present)")) << test::run_log();
  const unsigned char colour[4] = {9, 8, 7, 255};
  for (u32 want : {0u, 1u, 2u, 0u}) EXPECT_EQ(g.frame(chain, images, colour), want);
  guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
}

// A present the host answers out of date: the guest sees VK_SUCCESS and its next acquire
// re-makes the host swapchain behind its back.
TEST(Swapchain, OutOfDatePresentIsFollowedByARemake) {
  Guest g;
  const u64 chain = g.swapchain(4, g.caps.currentExtent);
  const std::vector<VkImage> images = g.images(chain);
  const unsigned char colour[4] = {5, 6, 7, 255};
  g_real_present = p_vkQueuePresentKHR;
  p_vkQueuePresentKHR = present_then_out_of_date;
  EXPECT_EQ(g.frame(chain, images, colour), 0u);
  p_vkQueuePresentKHR = g_real_present;
  const std::size_t before = test::run_log().size();
  EXPECT_TRUE(has(test::run_log(), "vkQueuePresentKHR -> -1000001004: swapchain will be re-made")) << test::run_log();
  EXPECT_EQ(g.frame(chain, images, colour), 0u) << "a re-made swapchain hands out from 0 again";
  const std::string log = test::run_log().substr(before);
  EXPECT_TRUE(has(log, "vk: host swapchain ")) << log;
  EXPECT_TRUE(has(log, ", 4 images, copied")) << log;
  guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
}

// What the host's vkCreateSwapchainKHR was given and made, call by call.
struct HostCreate {
  VkSwapchainKHR old, made;
  VkPresentModeKHR mode;
};
std::vector<HostCreate> g_host_creates;
PFN_vkCreateSwapchainKHR g_real_create = nullptr;
VkResult VKAPI_CALL recording_create(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                     const VkAllocationCallbacks* allocator, VkSwapchainKHR* out) {
  const VkResult r = g_real_create(device, info, allocator, out);
  g_host_creates.push_back({info->oldSwapchain, r == VK_SUCCESS ? *out : VK_NULL_HANDLE, info->presentMode});
  return r;
}

// Puts a fake into one of the table's slots for a scope.
template <typename F>
struct SlotFake {
  F& slot;
  F saved;
  SlotFake(F& s, F fake) : slot(s), saved(s) { s = fake; }
  ~SlotFake() { slot = saved; }
};

// The guest re-creates its swapchain naming the one it replaces: the host gets that
// one's host swapchain, so the surface passes from one to the other. A later re-make
// names none: the old host swapchain is gone by then.
TEST(Swapchain, ReCreationHandsTheOldHostSwapchainOver) {
  Guest g;
  g_real_create = p_vkCreateSwapchainKHR;
  g_host_creates.clear();
  SlotFake create(p_vkCreateSwapchainKHR, &recording_create);
  const unsigned char colour[4] = {70, 80, 90, 255};
  const u64 first = g.swapchain(4, g.caps.currentExtent);
  EXPECT_EQ(g.frame(first, g.images(first), colour), 0u);
  const u64 second = g.swapchain(4, g.caps.currentExtent, first);
  ASSERT_NE(second, 0u);
  guest("vkDestroySwapchainKHR", {a(g.device), first, 0});
  const std::vector<VkImage> images = g.images(second);
  EXPECT_EQ(g.frame(second, images, colour), 0u);
  g_real_present = p_vkQueuePresentKHR;
  {
    SlotFake present(p_vkQueuePresentKHR, &present_then_out_of_date);
    EXPECT_EQ(g.frame(second, images, colour), 1u);
  }
  EXPECT_EQ(g.frame(second, images, colour), 0u) << "re-made, handing out from 0 again";
  guest("vkDestroySwapchainKHR", {a(g.device), second, 0});
  ASSERT_EQ(g_host_creates.size(), 3u) << test::run_log();
  EXPECT_NE(g_host_creates[0].made, VK_NULL_HANDLE);
  EXPECT_EQ(g_host_creates[0].old, VK_NULL_HANDLE);
  EXPECT_EQ(g_host_creates[1].old, g_host_creates[0].made);
  EXPECT_EQ(g_host_creates[2].old, VK_NULL_HANDLE);
}

// A surface offering FIFO and immediate presents only: the host swapchain keeps a mode
// it offers and takes FIFO, which every surface offers, for any other.
VkResult VKAPI_CALL fifo_and_immediate(VkPhysicalDevice, VkSurfaceKHR, uint32_t* count, VkPresentModeKHR* out) {
  const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR};
  if (!out) {
    *count = 2;
    return VK_SUCCESS;
  }
  *count = std::min(*count, 2u);
  std::copy_n(modes, *count, out);
  return *count < 2 ? VK_INCOMPLETE : VK_SUCCESS;
}

TEST(Swapchain, AModeTheSurfaceDoesNotOfferFallsBackToFifo) {
  Guest g;
  g_real_create = p_vkCreateSwapchainKHR;
  SlotFake create(p_vkCreateSwapchainKHR, &recording_create);
  SlotFake modes(p_vkGetPhysicalDeviceSurfacePresentModesKHR, &fifo_and_immediate);
  const struct {
    VkPresentModeKHR asked, host;
  } cases[] = {
      {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
      {VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_FIFO_KHR},
      {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR},
      {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_KHR},
  };
  const unsigned char colour[4] = {11, 22, 33, 255};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "asked for present mode " << int(c.asked));
    g_host_creates.clear();
    const u64 chain = g.swapchain(3, g.caps.currentExtent, 0, c.asked);
    ASSERT_EQ(g_host_creates.size(), 1u) << test::run_log();
    EXPECT_EQ(g_host_creates[0].mode, c.host);
    const std::vector<VkImage> images = g.images(chain);
    EXPECT_LT(g.frame(chain, images, colour), 3u);
    guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
  }
}

// A surface re-made under its swapchains (as for a re-created window) destroys their host
// swapchains first (the validation layer reports a surface destroyed before its
// swapchains): a direct one answers out of date from then on, a virtual one is re-made
// at its next acquire without the guest seeing it.
TEST(Swapchain, SurfaceRemakeDropsItsSwapchainsFirst) {
  Guest g;
  const unsigned char colour[4] = {40, 50, 60, 255};
  auto remake_surface = [&] {
    VkSurfaceCapabilitiesKHR caps{};
    CPU cpu{};
    cpu.x[0] = a(g.physical);
    cpu.x[1] = g.surface;
    cpu.x[2] = a(&caps);
    surface_query(cpu, SurfaceQuery::kCapabilities, plat::window_generation() + 1);
    EXPECT_EQ(cpu.x[0], u64(VK_SUCCESS)) << test::run_log();
  };

  const u64 direct = g.swapchain(2, g.caps.currentExtent);
  g.frame(direct, g.images(direct), colour);
  remake_surface();
  u32 index = 99;
  EXPECT_EQ(guest("vkAcquireNextImageKHR", {a(g.device), direct, ~0ull, 0, 0, a(&index)}),
            u64(u32(VK_ERROR_OUT_OF_DATE_KHR)));
  EXPECT_EQ(index, 99u);
  guest("vkDestroySwapchainKHR", {a(g.device), direct, 0});

  const u64 chain = g.swapchain(4, g.caps.currentExtent);
  const std::vector<VkImage> images = g.images(chain);
  EXPECT_EQ(g.frame(chain, images, colour), 0u);
  remake_surface();
  const std::size_t before = test::run_log().size();
  EXPECT_EQ(g.frame(chain, images, colour), 0u) << "re-made, handing out from 0 again";
  EXPECT_TRUE(has(test::run_log().substr(before), ", 4 images, copied")) << test::run_log().substr(before);
  guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A surface and swapchains the guest destroyed: every command that names them again,
// hand-written or generated, answers the error its kind has without reaching the driver
// (which crashes on them), once logged per command; live handles reach the driver as
// the host's, also inside structures (copied: the guest's stay as they are).
TEST(Handles, DestroyedSurfacesAndSwapchainsAnswerTheirErrors) {
  Guest g({"VK_KHR_surface", "VK_KHR_get_surface_capabilities2"});
  const u64 kLost = u32(VK_ERROR_SURFACE_LOST_KHR);
  const u64 kOutOfDate = u32(VK_ERROR_OUT_OF_DATE_KHR);
  u32 count = 0;
  EXPECT_EQ(guest("vkGetPhysicalDevicePresentRectanglesKHR", {a(g.physical), g.surface, a(&count), 0}),
            u64(VK_SUCCESS));
  VkPhysicalDeviceSurfaceInfo2KHR info2{};
  info2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR;
  info2.surface = reinterpret_cast<VkSurfaceKHR>(g.surface);
  VkSurfaceCapabilities2KHR caps2{};
  caps2.sType = VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR;
  EXPECT_EQ(guest("vkGetPhysicalDeviceSurfaceCapabilities2KHR", {a(g.physical), a(&info2), a(&caps2)}),
            u64(VK_SUCCESS));
  EXPECT_EQ(caps2.surfaceCapabilities.currentExtent.width, g.caps.currentExtent.width);
  EXPECT_EQ(u64(info2.surface), g.surface);
  EXPECT_NE(lookup(g.instance, "vkGetSwapchainStatusKHR"), 0u);

  // The host has no shared presentable images: the device does not offer their status,
  // and the guest's call on its live swapchain is answered without the driver.
  EXPECT_EQ(guest("vkGetDeviceProcAddr", {a(g.device), a("vkGetSwapchainStatusKHR")}), 0u);
  const u64 kNotPresent = u32(VK_ERROR_EXTENSION_NOT_PRESENT);

  const unsigned char colour[4] = {3, 4, 5, 255};
  for (u32 images : {4u, 2u}) {  // virtual and direct
    SCOPED_TRACE(images);
    const u64 chain = g.swapchain(images, g.caps.currentExtent);
    EXPECT_LT(g.frame(chain, g.images(chain), colour), 3u);
    EXPECT_EQ(guest("vkGetSwapchainStatusKHR", {a(g.device), chain}), kNotPresent);
    EXPECT_LT(g.frame(chain, g.images(chain), colour), 3u) << "the swapchain goes on";
    guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
    guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});  // again: nothing happens
    u32 index = 99;
    EXPECT_EQ(guest("vkAcquireNextImageKHR", {a(g.device), chain, ~0ull, 0, 0, a(&index)}), kOutOfDate);
    EXPECT_EQ(index, 99u);
    EXPECT_EQ(guest("vkGetSwapchainImagesKHR", {a(g.device), chain, a(&count), 0}), kOutOfDate);
    const VkSwapchainKHR stale = reinterpret_cast<VkSwapchainKHR>(chain);
    index = 0;
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.swapchainCount = 1;
    present.pSwapchains = &stale;
    present.pImageIndices = &index;
    EXPECT_EQ(guest("vkQueuePresentKHR", {a(g.queue), a(&present)}), kOutOfDate);
    EXPECT_EQ(guest("vkGetSwapchainStatusKHR", {a(g.device), chain}), kNotPresent);
    VkAcquireNextImageInfoKHR next{};
    next.sType = VK_STRUCTURE_TYPE_ACQUIRE_NEXT_IMAGE_INFO_KHR;
    next.swapchain = stale;
    next.timeout = ~0ull;
    next.deviceMask = 1;
    EXPECT_EQ(guest("vkAcquireNextImage2KHR", {a(g.device), a(&next), a(&index)}), kOutOfDate);
    // As the old swapchain of a new one it counts as none.
    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = reinterpret_cast<VkSurfaceKHR>(g.surface);
    info.minImageCount = images;
    info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = g.caps.currentExtent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    info.oldSwapchain = stale;
    u64 next_chain = 0;
    EXPECT_EQ(guest("vkCreateSwapchainKHR", {a(g.device), a(&info), 0, a(&next_chain)}), u64(VK_SUCCESS));
    guest("vkDestroySwapchainKHR", {a(g.device), next_chain, 0});
  }

  const u64 gone = make_surface(g.instance);
  guest("vkDestroySurfaceKHR", {a(g.instance), gone, 0});
  guest("vkDestroySurfaceKHR", {a(g.instance), gone, 0});  // again: nothing happens
  VkBool32 supported = 7;
  EXPECT_EQ(guest("vkGetPhysicalDeviceSurfaceSupportKHR", {a(g.physical), 0, gone, a(&supported)}), kLost);
  EXPECT_EQ(supported, 7u);
  VkSurfaceCapabilitiesKHR caps{};
  EXPECT_EQ(guest("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", {a(g.physical), gone, a(&caps)}), kLost);
  EXPECT_EQ(guest("vkGetPhysicalDeviceSurfaceFormatsKHR", {a(g.physical), gone, a(&count), 0}), kLost);
  EXPECT_EQ(guest("vkGetPhysicalDeviceSurfacePresentModesKHR", {a(g.physical), gone, a(&count), 0}), kLost);
  EXPECT_EQ(guest("vkGetPhysicalDevicePresentRectanglesKHR", {a(g.physical), gone, a(&count), 0}), kLost);
  info2.surface = reinterpret_cast<VkSurfaceKHR>(gone);
  EXPECT_EQ(guest("vkGetPhysicalDeviceSurfaceCapabilities2KHR", {a(g.physical), a(&info2), a(&caps2)}), kLost);
  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = reinterpret_cast<VkSurfaceKHR>(gone);
  u64 chain = 0;
  EXPECT_EQ(guest("vkCreateSwapchainKHR", {a(g.device), a(&info), 0, a(&chain)}), kLost);
  EXPECT_EQ(chain, 0u);

  const std::string log = test::run_log();
  EXPECT_EQ(count_of(log, "vk: vkAcquireNextImageKHR: the swapchain was destroyed or has no host object: "
                          "VK_ERROR_OUT_OF_DATE_KHR\n"),
            1u)
      << log;
  EXPECT_EQ(count_of(log, "vk: vkDestroySwapchainKHR: the swapchain was destroyed or has no host object: ignored\n"),
            1u)
      << log;
  EXPECT_EQ(count_of(log, "vk: vkGetPhysicalDevicePresentRectanglesKHR: the surface was destroyed or has no host "
                          "object: VK_ERROR_SURFACE_LOST_KHR\n"),
            1u)
      << log;
  EXPECT_EQ(count_of(log, "vk: vkCreateSwapchainKHR: the old swapchain was destroyed or has no host object: "
                          "taken as none\n"),
            1u)
      << log;
  EXPECT_EQ(count_of(log, "vk: vkGetSwapchainStatusKHR is not offered by this device (it needs "
                          "VK_KHR_shared_presentable_image): VK_ERROR_EXTENSION_NOT_PRESENT\n"),
            1u)
      << log;
}

// A swapchain the bridge makes virtual (enough host images for the host to let the
// game's three be acquired at once) and a fence for its acquires.
u64 virtual_chain(Guest& g, std::vector<VkImage>& images, VkFence& fence) {
  const u64 chain = g.swapchain(std::max(4u, g.caps.minImageCount + 2), g.caps.currentExtent);
  images = g.images(chain);
  VkFenceCreateInfo finfo{};
  finfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  p_vkCreateFence(g.device, &finfo, nullptr, &fence);
  return chain;
}

// A virtual swapchain hands out only images the guest does not hold, answers
// VK_NOT_READY or VK_TIMEOUT while it holds all three, and refuses the present of an
// image it does not hold. An image held across a re-made host swapchain is not shown.
TEST(Handles, VirtualImagesTheGuestHolds) {
  Guest g;
  std::vector<VkImage> images;
  VkFence fence = VK_NULL_HANDLE;
  const u64 chain = virtual_chain(g, images, fence);
  ASSERT_EQ(images.size(), 3u);
  auto acquire = [&](u64 timeout, u32& index) {
    const u64 r = guest("vkAcquireNextImageKHR", {a(g.device), chain, timeout, 0, a(fence), a(&index)});
    if (r == VK_SUCCESS) {
      p_vkWaitForFences(g.device, 1, &fence, VK_TRUE, ~0ull);
      p_vkResetFences(g.device, 1, &fence);
    }
    return r;
  };
  const unsigned char colour[4] = {0x30, 0x60, 0x90, 255};
  const u64 kOutOfDate = u32(VK_ERROR_OUT_OF_DATE_KHR);

  u32 index = 99;
  EXPECT_EQ(g.draw_and_present(chain, images, 0, colour), kOutOfDate) << "never acquired";
  for (u32 want : {0u, 1u, 2u}) {
    EXPECT_EQ(acquire(~0ull, index), u64(VK_SUCCESS));
    EXPECT_EQ(index, want);
  }
  index = 99;
  EXPECT_EQ(acquire(0, index), u64(VK_NOT_READY));
  EXPECT_EQ(acquire(1'000'000, index), u64(VK_TIMEOUT));
  EXPECT_EQ(acquire(~0ull, index), u64(VK_TIMEOUT));
  EXPECT_EQ(index, 99u);
  EXPECT_EQ(g.draw_and_present(chain, images, 1, colour), u64(VK_SUCCESS));
  EXPECT_EQ(g.draw_and_present(chain, images, 1, colour), kOutOfDate) << "presented already";
  EXPECT_EQ(acquire(~0ull, index), u64(VK_SUCCESS));
  EXPECT_EQ(index, 1u) << "the one image free";
  for (u32 i : {2u, 0u, 1u}) EXPECT_EQ(g.draw_and_present(chain, images, i, colour), u64(VK_SUCCESS)) << i;

  // Held while the host swapchain is re-made: presenting it shows nothing and frees it.
  EXPECT_EQ(acquire(~0ull, index), u64(VK_SUCCESS));
  const u32 held = index;
  find_swapchain(chain)->stale = true;
  u32 after = 99;
  EXPECT_EQ(acquire(~0ull, after), u64(VK_SUCCESS));
  EXPECT_NE(after, held);
  EXPECT_EQ(g.draw_and_present(chain, images, held, colour), u64(VK_SUCCESS));
  EXPECT_EQ(g.draw_and_present(chain, images, after, colour), u64(VK_SUCCESS));
  EXPECT_LT(g.frame(chain, images, colour), 3u);

  const std::string log = test::run_log();
  EXPECT_EQ(count_of(log, "vkAcquireNextImageKHR: the game holds all 3 images\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "is not one the game acquired: VK_ERROR_OUT_OF_DATE_KHR\n"), 1u) << log;
  EXPECT_FALSE(has(log, "vkAcquireNextImageKHR -> 2")) << log;
  p_vkDestroyFence(g.device, fence, nullptr);
  guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
}

// vkAcquireNextImage2KHR on a bridge swapchain is the acquire of vkAcquireNextImageKHR:
// a virtual swapchain hands out its own three images, tracked with those the other
// command handed out, and no host image stays acquired behind the guest's back.
TEST(Handles, AcquireThroughAnInfoStructureTracksTheSameImages) {
  Guest g;
  std::vector<VkImage> images;
  VkFence fence = VK_NULL_HANDLE;
  const u64 chain = virtual_chain(g, images, fence);
  ASSERT_EQ(images.size(), 3u);
  auto settle = [&](u64 r) {
    if (r == VK_SUCCESS) {
      p_vkWaitForFences(g.device, 1, &fence, VK_TRUE, ~0ull);
      p_vkResetFences(g.device, 1, &fence);
    }
    return r;
  };
  auto acquire2 = [&](u64 on, u64 timeout, u32& index) {
    VkAcquireNextImageInfoKHR next{};
    next.sType = VK_STRUCTURE_TYPE_ACQUIRE_NEXT_IMAGE_INFO_KHR;
    next.swapchain = reinterpret_cast<VkSwapchainKHR>(on);
    next.timeout = timeout;
    next.fence = fence;
    next.deviceMask = 1;
    return settle(guest("vkAcquireNextImage2KHR", {a(g.device), a(&next), a(&index)}));
  };
  auto acquire = [&](u64 timeout, u32& index) {
    return settle(guest("vkAcquireNextImageKHR", {a(g.device), chain, timeout, 0, a(fence), a(&index)}));
  };
  const unsigned char colour[4] = {0x20, 0x40, 0x80, 255};

  u32 index = 99;
  EXPECT_EQ(acquire2(chain, ~0ull, index), u64(VK_SUCCESS));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(acquire(~0ull, index), u64(VK_SUCCESS));
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(acquire2(chain, ~0ull, index), u64(VK_SUCCESS));
  EXPECT_EQ(index, 2u);
  index = 99;
  EXPECT_EQ(acquire2(chain, 0, index), u64(VK_NOT_READY)) << "the guest holds all three";
  EXPECT_EQ(acquire2(chain, 1'000'000, index), u64(VK_TIMEOUT));
  EXPECT_EQ(index, 99u);
  for (u32 i : {0u, 2u}) EXPECT_EQ(g.draw_and_present(chain, images, i, colour), u64(VK_SUCCESS)) << i;
  EXPECT_EQ(acquire2(chain, ~0ull, index), u64(VK_SUCCESS));
  EXPECT_EQ(index, 0u) << "the first of the two free again";
  for (u32 i : {1u, 0u}) EXPECT_EQ(g.draw_and_present(chain, images, i, colour), u64(VK_SUCCESS)) << i;
  guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});

  // A swapchain handed out directly: the host acquire on the host swapchain.
  const u64 direct = g.swapchain(2, g.caps.currentExtent);
  const std::vector<VkImage> own = g.images(direct);
  index = 99;
  EXPECT_EQ(acquire2(direct, ~0ull, index), u64(VK_SUCCESS));
  ASSERT_LT(index, own.size());
  EXPECT_EQ(g.draw_and_present(direct, own, index, colour), u64(VK_SUCCESS));
  guest("vkDestroySwapchainKHR", {a(g.device), direct, 0});

  const std::string log = test::run_log();
  EXPECT_EQ(count_of(log, "vkAcquireNextImage2KHR: the game holds all 3 images\n"), 1u) << log;
  p_vkDestroyFence(g.device, fence, nullptr);
}

// What the host's release of swapchain images was given (this host has none: a fake
// in the slot stands in).
struct Released {
  u64 swapchain;
  std::vector<u32> indices;
};
std::vector<Released> g_released;
VkResult VKAPI_CALL record_release(VkDevice, const VkReleaseSwapchainImagesInfoEXT* info) {
  g_released.push_back({reinterpret_cast<u64>(info->swapchain),
                        std::vector<u32>(info->pImageIndices, info->pImageIndices + info->imageIndexCount)});
  return VK_SUCCESS;
}

// Lets `device` offer `names` besides what it offers, as a host with their extension
// would: the fakes in their slots stand in for that host.
void also_offer(VkDevice device, std::initializer_list<const char*> names) {
  offers::Bits bits{};
  auto set = [&bits](u64 i) { bits[i / 64] |= 1ull << (i % 64); };
  for (u64 i = 0; i < g_entry_count; ++i)
    if (offers::find(offers::Kind::kDevice, a(device), i) == offers::Answer::kOffered) set(i);
  for (const char* name : names) set(wrap::entry_index(name));
  offers::publish(offers::Kind::kDevice, offers::key_of(offers::Kind::kDevice, a(device)), bits);
}

// Releasing images of a virtual swapchain frees the virtual images the guest holds and
// gives the host back, by its own index, the host image acquired for each; indices the
// guest does not hold are refused whole. A direct swapchain's release reaches the host
// as it is, with the host swapchain.
TEST(Handles, ReleasedVirtualImagesAreTheGuests) {
  Guest g;
  also_offer(g.device, {"vkReleaseSwapchainImagesKHR", "vkReleaseSwapchainImagesEXT"});
  const u64 chain = g.swapchain(std::max(4u, g.caps.minImageCount + 2), g.caps.currentExtent);
  const std::vector<VkImage> images = g.images(chain);
  ASSERT_EQ(images.size(), 3u);
  const auto s = find_swapchain(chain);
  VkFenceCreateInfo finfo{};
  finfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  p_vkCreateFence(g.device, &finfo, nullptr, &fence);
  const u64 kRefused = u32(VK_ERROR_VALIDATION_FAILED_EXT);
  const unsigned char colour[4] = {0x10, 0x90, 0x50, 255};
  for (const char* name : {"vkReleaseSwapchainImagesKHR", "vkReleaseSwapchainImagesEXT"}) {
    SCOPED_TRACE(name);
    const PFN_vkVoidFunction saved_khr = p_vkReleaseSwapchainImagesKHR;
    const PFN_vkReleaseSwapchainImagesEXT saved_ext = p_vkReleaseSwapchainImagesEXT;
    p_vkReleaseSwapchainImagesKHR = reinterpret_cast<PFN_vkVoidFunction>(&record_release);
    p_vkReleaseSwapchainImagesEXT = &record_release;
    g_released.clear();
    auto release = [&](u64 on, std::vector<u32> indices, bool null_list = false) {
      VkReleaseSwapchainImagesInfoEXT info{};
      info.sType = VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_EXT;
      info.swapchain = reinterpret_cast<VkSwapchainKHR>(on);
      info.imageIndexCount = u32(indices.size());
      info.pImageIndices = null_list ? nullptr : indices.data();
      return guest(name, {a(g.device), a(&info)});
    };
    auto acquire = [&](u32& index) {
      const u64 r = guest("vkAcquireNextImageKHR", {a(g.device), chain, 0, 0, a(fence), a(&index)});
      if (r == VK_SUCCESS) {
        p_vkWaitForFences(g.device, 1, &fence, VK_TRUE, ~0ull);
        p_vkResetFences(g.device, 1, &fence);
      }
      return r;
    };
    u32 first = 99, second = 99, third = 99;
    ASSERT_EQ(acquire(first), u64(VK_SUCCESS));
    ASSERT_EQ(acquire(second), u64(VK_SUCCESS));
    const u32 host_second = s->host_index[second];

    // Refused whole: out of range, not held, repeated, a null list, too many.
    const u32 not_held = 3 - first - second;
    const std::vector<std::vector<u32>> refused = {{3}, {99}, {second, not_held}, {second, second},
                                                   {first, second, first, second}};
    for (const auto& indices : refused) EXPECT_EQ(release(chain, indices), kRefused) << ::testing::PrintToString(indices);
    EXPECT_EQ(release(chain, {second}, true), kRefused);
    EXPECT_TRUE(g_released.empty());

    EXPECT_EQ(release(chain, {second}), u64(VK_SUCCESS));
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0].swapchain, reinterpret_cast<u64>(s->host));
    EXPECT_EQ(g_released[0].indices, std::vector<u32>{host_second}) << "the host's index, not the guest's";
    EXPECT_EQ(release(chain, {second}), kRefused) << "released already";
    EXPECT_EQ(g.draw_and_present(chain, images, second, colour), u64(u32(VK_ERROR_OUT_OF_DATE_KHR)))
        << "no longer the guest's";
    EXPECT_EQ(release(chain, {}), u64(VK_SUCCESS));
    EXPECT_EQ(g_released.size(), 1u) << "nothing to give back";

    // Held across a re-made host swapchain: its host image went with the old one.
    s->stale = true;
    ASSERT_EQ(acquire(third), u64(VK_SUCCESS));
    g_released.clear();
    EXPECT_EQ(release(chain, {first, third}), u64(VK_SUCCESS));
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0].indices, std::vector<u32>{s->host_index[third]});
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(s->held[i], kFree) << i;

    // These images were given back to the fake, not to the host: a new host swapchain
    // leaves none acquired.
    s->stale = true;
    EXPECT_LT(g.frame(chain, images, colour), 3u);
    p_vkReleaseSwapchainImagesKHR = saved_khr;
    p_vkReleaseSwapchainImagesEXT = saved_ext;
  }
  guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});

  // A direct swapchain and a destroyed one.
  const PFN_vkVoidFunction saved = p_vkReleaseSwapchainImagesKHR;
  p_vkReleaseSwapchainImagesKHR = reinterpret_cast<PFN_vkVoidFunction>(&record_release);
  g_released.clear();
  const u64 direct = g.swapchain(2, g.caps.currentExtent);
  VkReleaseSwapchainImagesInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_EXT;
  info.swapchain = reinterpret_cast<VkSwapchainKHR>(direct);
  const u32 seven = 7;
  info.imageIndexCount = 1;
  info.pImageIndices = &seven;
  EXPECT_EQ(guest("vkReleaseSwapchainImagesKHR", {a(g.device), a(&info)}), u64(VK_SUCCESS));
  ASSERT_EQ(g_released.size(), 1u);
  EXPECT_EQ(g_released[0].swapchain, reinterpret_cast<u64>(find_swapchain(direct)->host));
  EXPECT_EQ(g_released[0].indices, std::vector<u32>{7});
  guest("vkDestroySwapchainKHR", {a(g.device), direct, 0});
  EXPECT_EQ(guest("vkReleaseSwapchainImagesKHR", {a(g.device), a(&info)}), u64(u32(VK_ERROR_OUT_OF_DATE_KHR)));
  EXPECT_EQ(g_released.size(), 1u);
  p_vkReleaseSwapchainImagesKHR = saved;
  p_vkDestroyFence(g.device, fence, nullptr);

  const std::string log = test::run_log();
  EXPECT_EQ(count_of(log, "is not one the game holds: VK_ERROR_VALIDATION_FAILED_EXT\n"), 1u) << log;
}

// An image made for a swapchain's images names the swapchain in its create info's chain:
// the bridge's handle is not the driver's (which crashed on it), so it is refused.
TEST(Handles, SwapchainsInNextChainsAreRefused) {
  Guest g;
  for (u32 images : {4u, 2u}) {  // virtual and direct
    SCOPED_TRACE(images);
    const u64 chain = g.swapchain(std::max(images, g.caps.minImageCount), g.caps.currentExtent);
    VkImageSwapchainCreateInfoKHR link{};
    link.sType = VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR;
    link.swapchain = reinterpret_cast<VkSwapchainKHR>(chain);
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.pNext = &link;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_B8G8R8A8_UNORM;
    info.extent = {g.caps.currentExtent.width, g.caps.currentExtent.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VkImage image = VK_NULL_HANDLE;
    EXPECT_EQ(guest("vkCreateImage", {a(g.device), a(&info), 0, a(&image)}), u64(u32(VK_ERROR_UNKNOWN)));
    EXPECT_EQ(image, VK_NULL_HANDLE);
    guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
  }
  const std::string log = test::run_log();
  EXPECT_EQ(count_of(log, "vk: vkCreateImage: a swapchain in a next-structure chain is not passed on: "
                          "VK_ERROR_UNKNOWN\n"),
            1u)
      << log;
}

// On a private 800x400 display with a 640x360 game window: a guest extent the surface
// cannot take, a resize through the display, and the statistics of 300 presents.
TEST(Resize, VirtualSwapchainFollowsTheWindow) {
  std::string why;
  if (!test::start_display(800, 400, why)) GTEST_SKIP() << why;
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  plat::g_pc_settings.update([](plat::PcMenuState& s) {
    s.width = 640;
    s.height = 360;
  });
  Guest g;
  ASSERT_EQ(g.caps.currentExtent.width, 640u);
  ASSERT_EQ(g.caps.currentExtent.height, 360u);
  u64 presents = 0;
  {
    const u64 chain = g.swapchain(3, {1280, 720});
    const auto s = find_swapchain(chain);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->is_virtual);
    EXPECT_EQ(s->host_extent.width, 640u);
    EXPECT_EQ(s->host_extent.height, 360u);
    const unsigned char colour[4] = {1, 2, 3, 255};
    EXPECT_EQ(g.frame(chain, g.images(chain), colour), 0u);
    ++presents;
    guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
  }

  const u64 chain = g.swapchain(4, {640, 360});
  const std::vector<VkImage> images = g.images(chain);
  const unsigned char colour[4] = {0x20, 0x90, 0xE0, 255};  // BGRA
  g.frame(chain, images, colour);
  ++presents;
  const std::string window = test::wait_for_window({"Tarrowfell"});
  ASSERT_FALSE(window.empty()) << "no game window";
  ASSERT_EQ(test::run_child("xdotool", {"windowsize", window, "800", "400", "windowmove", window, "0", "0"}).code, 0);
  VkSurfaceCapabilitiesKHR caps{};
  ASSERT_TRUE(test::wait_until([&] {
    guest("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", {a(g.physical), g.surface, a(&caps)});
    return caps.currentExtent.width == 800 && caps.currentExtent.height == 400;
  }));
  const std::size_t before = test::run_log().size();
  int acquires = 0;
  while (acquires < 2 && !has(test::run_log().substr(before), "vk: host swapchain 800x400, transform 1, 4 images, copied")) {
    g.frame(chain, images, colour);  // every acquire and present answers VK_SUCCESS
    ++acquires, ++presents;
  }
  EXPECT_TRUE(has(test::run_log().substr(before), "vk: host swapchain 800x400")) << test::run_log().substr(before);
  g.frame(chain, images, colour);
  ++presents;

  // The guest's 640x360 at the window's top left, black beside and below it.
  const u8 rgb[3] = {colour[2], colour[1], colour[0]};
  const u8 black[3] = {0, 0, 0};
  test::Picture screen;
  std::string detail;
  const bool shown = test::wait_until([&] {
    if (!test::read_screen(screen)) return false;
    detail.clear();
    return test::count_off(
               screen, 0, 0, 800, 400, [&](u32 px, u32 py) { return px < 640 && py < 360 ? rgb : black; }, 0,
               detail) == 0;
  });
  if (!shown) test::save_png(screen, "resize");
  EXPECT_TRUE(shown) << detail;

  // Statistics: a line at present 1 and the next at 300.
  while (presents < 300) {
    g.frame(chain, images, colour);
    ++presents;
  }
  const std::string log = test::run_log();
  // The first line has no rate yet; how long it took is the machine's.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(vk: frame 1 presented \(0\), 0\.0 fps \(last [0-9]+\.[0-9] s\), )")))
      << log;
  EXPECT_TRUE(has(log, "vk: frame 300 presented (0), ")) << log;
  EXPECT_FALSE(has(log, "vk: frame 2 presented")) << log;
  EXPECT_FALSE(has(log, "vk: frame 299 presented")) << log;
  guest("vkDestroySwapchainKHR", {a(g.device), chain, 0});
}

}  // namespace
}  // namespace nx::vk
