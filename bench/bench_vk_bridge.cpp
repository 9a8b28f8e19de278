// A guest call into a generated Vulkan wrapper through nx::call against calling the
// command's slot directly, both into a counting fake; and the guest's present of a
// virtual swapchain (slot wait, recording, submit, host present) against plain Vulkan
// recording and submitting the same copy, both presenting into a counting fake. The
// present needs a Vulkan device (Mesa's CPU driver will do); the host swapchain is a
// fake over four images of the bridge's device. Prints the ratios at the end, from CPU
// time, the median of the repetitions when there are several.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <vector>

#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "vk/vk_bridge.h"
#include "vk/vk_gen.h"
#include "vk/vk_offers.h"
#include "bench_ratio.h"

namespace {

// Running total of the vertex counts that counting_draw receives; each benchmark passes it to
// DoNotOptimize at the end so the calls that feed it stay in place.
nx::u64 g_draws = 0;
// Guest address of vkCmdDraw's host wrapper, looked up once in setup; BM_GuestCallWrapper enters
// the wrapper through nx::call at this address.
nx::u64 g_thunk = 0;
// A command buffer of a device that offers every command: its first word, here its own
// address, is the key the bridge keeps the offer under, as the loader's dispatch pointer is.
nx::u64 g_buffer = 0;

// Opaque to the callers' optimiser, as a driver's function is.
__attribute__((noipa)) void VKAPI_CALL counting_draw(VkCommandBuffer, uint32_t vertices, uint32_t, uint32_t,
                                                     uint32_t) {
  g_draws += vertices;
}

// Runs once, from main, before any benchmark: logging is sent to /dev/null, memory is set up, and
// then the slot, the thunk address and the device offer are filled in. The guest-call benchmark
// depends on all three.
void setup() {
  nx::plat::export_env("NX_LOG", "/dev/null");
  nx::memory_init();
  nx::vk::p_vkCmdDraw = counting_draw;
  g_thunk = nx::hle_address("vkCmdDraw");
  // The buffer holds its own address. Passing &g_buffer as the command buffer therefore makes its
  // first word equal to g_buffer, the key the offer is published under below.
  g_buffer = reinterpret_cast<nx::u64>(&g_buffer);
  nx::vk::offers::Bits all;
  // Every bit is set, so the offer covers every command, vkCmdDraw included.
  all.fill(~0ull);
  nx::vk::offers::publish(nx::vk::offers::Kind::kDevice, g_buffer, all);
}

void BM_SlotCall(benchmark::State& state) {
  nx::vk::p_vkCmdDraw = counting_draw;  // again: the present's device bring-up fills the table
  VkCommandBuffer cb = nullptr;
  for (auto _ : state) {
    // Keeps the null handle from being folded into the call as a constant.
    benchmark::DoNotOptimize(cb);
    nx::vk::p_vkCmdDraw(cb, 3, 1, 0, 0);
  }
  benchmark::DoNotOptimize(g_draws);
}
BENCHMARK(BM_SlotCall);

void BM_GuestCallWrapper(benchmark::State& state) {
  nx::vk::p_vkCmdDraw = counting_draw;
  // Zero-initialised guest registers; x0 to x4 carry vkCmdDraw's five arguments in order.
  nx::CPU cpu{};
  nx::u64 target = g_thunk;
  for (auto _ : state) {
    // The arguments are written again on every iteration because x0 also carries the call's result
    // back, as guest() reads it, so the previous call may have replaced it.
    cpu.x[0] = reinterpret_cast<nx::u64>(&g_buffer);
    cpu.x[1] = 3;
    cpu.x[2] = 1;
    cpu.x[3] = 0;
    cpu.x[4] = 0;
    // Makes the optimiser reload the target address instead of treating it as a constant.
    benchmark::DoNotOptimize(target);
    nx::call(cpu, target);
  }
  benchmark::DoNotOptimize(g_draws);
}
BENCHMARK(BM_GuestCallWrapper);

// ---- The present of a virtual swapchain ----

using nx::u32;
using nx::u64;

// Every image, surface extent and copy in the present benchmarks is this size squared, 256 by 256.
constexpr u32 kExtent = 256;
constexpr u32 kHostImages = 4;
constexpr u64 kSurface = 0x5;     // not a bridge surface: passed through unchanged
constexpr u64 kHostChain = 0x77;  // the fake host swapchain

// Turns a host pointer into the u64 form a guest register holds.
template <typename T>
u64 a(T* p) {
  return reinterpret_cast<u64>(p);
}

// Loads the arguments into x0, x1 and so on in order, then runs the host function registered under
// the name and returns x0. If the name is not registered, nothing runs and the first argument (or
// 0) comes back.
u64 guest(const char* name, std::initializer_list<u64> args) {
  nx::CPU cpu{};
  unsigned i = 0;
  for (u64 v : args) cpu.x[i++] = v;
  if (nx::HostFn fn = nx::hle_lookup(name)) fn(cpu);
  return cpu.x[0];
}

// State shared by the fake host-swapchain functions and both present benchmarks. next_host is the
// acquire cursor and presents counts host presents.
struct Device {
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::vector<VkImage> host_images;
  u32 next_host = 0;
  u64 presents = 0;
};
Device g_dev;

// Reports a fixed 256 by 256 surface that needs at least one image, with an identity transform and
// opaque alpha.
VkResult VKAPI_CALL fake_caps(VkPhysicalDevice, VkSurfaceKHR, VkSurfaceCapabilitiesKHR* caps) {
  *caps = {};
  caps->minImageCount = 1;
  caps->currentExtent = caps->minImageExtent = caps->maxImageExtent = {kExtent, kExtent};
  caps->maxImageArrayLayers = 1;
  caps->supportedTransforms = caps->currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  caps->supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  caps->supportedUsageFlags = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  return VK_SUCCESS;
}
// Follows the usual two-call count pattern and reports exactly one mode, FIFO.
VkResult VKAPI_CALL fake_modes(VkPhysicalDevice, VkSurfaceKHR, uint32_t* count, VkPresentModeKHR* modes) {
  if (modes && *count) *modes = VK_PRESENT_MODE_FIFO_KHR;
  *count = 1;
  return VK_SUCCESS;
}
// Ignores the create info and always returns the fixed handle kHostChain.
VkResult VKAPI_CALL fake_create(VkDevice, const VkSwapchainCreateInfoKHR*, const VkAllocationCallbacks*,
                                VkSwapchainKHR* out) {
  *out = reinterpret_cast<VkSwapchainKHR>(kHostChain);
  return VK_SUCCESS;
}
// Copies at most min(*count, 4) of the host images and then reports 4. host_images must already be
// filled when this runs.
VkResult VKAPI_CALL fake_images(VkDevice, VkSwapchainKHR, uint32_t* count, VkImage* images) {
  if (images)
    for (u32 i = 0; i < *count && i < kHostImages; ++i) images[i] = g_dev.host_images[i];
  *count = kHostImages;
  return VK_SUCCESS;
}
// Hands out the indices round-robin, 0, 1, 2, 3, 0, and so on. The timeout, semaphore and fence
// are ignored.
VkResult VKAPI_CALL fake_acquire(VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence, uint32_t* index) {
  *index = g_dev.next_host;
  g_dev.next_host = (g_dev.next_host + 1) % kHostImages;
  return VK_SUCCESS;
}
// The host present: counts, and takes the semaphores it waits on as a present would.
__attribute__((noipa)) VkResult VKAPI_CALL counting_present(VkQueue queue, const VkPresentInfoKHR* info) {
  ++g_dev.presents;
  // One stage mask for each semaphore the present waits on. Submitting no command buffers makes
  // the queue consume those waits the way a real present would.
  std::array<VkPipelineStageFlags, 8> stages;
  stages.fill(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.waitSemaphoreCount = info->waitSemaphoreCount;
  submit.pWaitSemaphores = info->pWaitSemaphores;
  submit.pWaitDstStageMask = stages.data();
  // A present with no wait semaphores submits nothing.
  return info->waitSemaphoreCount ? nx::vk::p_vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE) : VK_SUCCESS;
}
void VKAPI_CALL fake_destroy(VkDevice, VkSwapchainKHR, const VkAllocationCallbacks*) {}

// Creates a 256 by 256 BGRA8 image with optimal tiling on the bridge's device and binds it at
// offset 0 to its own new allocation.
VkImage make_image(VkImageUsageFlags usage) {
  using namespace nx::vk;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_B8G8R8A8_UNORM;
  info.extent = {kExtent, kExtent, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  VkImage image = VK_NULL_HANDLE;
  p_vkCreateImage(g_dev.device, &info, nullptr, &image);
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(g_dev.device, image, &req);
  VkPhysicalDeviceMemoryProperties props{};
  p_vkGetPhysicalDeviceMemoryProperties(nx::vk::bridge::physical(), &props);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  while (!(req.memoryTypeBits & (1u << alloc.memoryTypeIndex))) ++alloc.memoryTypeIndex;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  p_vkAllocateMemory(g_dev.device, &alloc, nullptr, &memory);
  p_vkBindImageMemory(g_dev.device, image, memory, 0);
  return image;
}

// The guest's instance, device and queue through the bridge, then a virtual swapchain
// on the fake host swapchain; 0 when there is no device.
u64 virtual_swapchain() {
  // The lambda runs only on the first call. Every later call returns the cached handle, or 0 if
  // bring-up failed.
  static u64 chain = [] () -> u64 {
    using namespace nx::vk;
    // If the bridge has not registered vkGetInstanceProcAddr, there is no device path and the
    // result is 0.
    if (!nx::hle_lookup("vkGetInstanceProcAddr")) return 0;
    guest("vkGetInstanceProcAddr", {0, a("vkCreateInstance")});  // the bridge's bootstrap
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo iinfo{};
    iinfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    iinfo.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (guest("vkCreateInstance", {a(&iinfo), 0, a(&instance)}) != VK_SUCCESS) return 0;
    // count starts at 1, so at most one physical device is returned, into physical.
    u32 count = 1;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    guest("vkEnumeratePhysicalDevices", {a(instance), a(&count), a(&physical)});
    if (!physical) return 0;
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qinfo{};
    qinfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qinfo.queueCount = 1;
    qinfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo dinfo{};
    dinfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dinfo.queueCreateInfoCount = 1;
    dinfo.pQueueCreateInfos = &qinfo;
    // The device is created with the swapchain extension so that the guest's swapchain calls below
    // are made against a device that enables it.
    const char* swapchain_extension = "VK_KHR_swapchain";
    dinfo.enabledExtensionCount = 1;
    dinfo.ppEnabledExtensionNames = &swapchain_extension;
    if (guest("vkCreateDevice", {a(physical), a(&dinfo), 0, a(&g_dev.device)}) != VK_SUCCESS) return 0;
    guest("vkGetDeviceQueue", {a(g_dev.device), 0, 0, a(&g_dev.queue)});
    // The host images must exist before the fakes take over, because fake_images hands these exact
    // images out.
    for (u32 i = 0; i < kHostImages; ++i)
      g_dev.host_images.push_back(make_image(VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
    // The swapchain slots are replaced only after the device bring-up, which fills the table and
    // would otherwise overwrite the fakes.
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR = fake_caps;
    p_vkGetPhysicalDeviceSurfacePresentModesKHR = fake_modes;
    p_vkCreateSwapchainKHR = fake_create;
    p_vkGetSwapchainImagesKHR = fake_images;
    p_vkAcquireNextImageKHR = fake_acquire;
    p_vkQueuePresentKHR = counting_present;
    p_vkDestroySwapchainKHR = fake_destroy;
    VkSwapchainCreateInfoKHR sinfo{};
    sinfo.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    sinfo.surface = reinterpret_cast<VkSurfaceKHR>(kSurface);
    // Asks for as many images as the fake host swapchain has.
    sinfo.minImageCount = kHostImages;
    sinfo.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    sinfo.imageExtent = {kExtent, kExtent};
    sinfo.imageArrayLayers = 1;
    sinfo.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    sinfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    sinfo.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    sinfo.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    u64 out = 0;
    // out receives the bridge's virtual swapchain handle, which is the value cached for every
    // later call.
    if (guest("vkCreateSwapchainKHR", {a(g_dev.device), a(&sinfo), 0, a(&out)}) != VK_SUCCESS) return 0;
    return out;
  }();
  return chain;
}

void BM_GuestPresentVirtual(benchmark::State& state) {
  // A zero handle means that some bring-up step above failed.
  const u64 chain = virtual_swapchain();
  if (!chain) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  u32 index = 0;
  VkSwapchainKHR chains[1] = {reinterpret_cast<VkSwapchainKHR>(chain)};
  VkPresentInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  info.swapchainCount = 1;
  info.pSwapchains = chains;
  info.pImageIndices = &index;
  for (auto _ : state) {
    // The acquire writes index, and the present reads it through info.pImageIndices, so each
    // present uses the slot just acquired.
    guest("vkAcquireNextImageKHR", {a(g_dev.device), chain, ~0ull, 0, 0, a(&index)});
    guest("vkQueuePresentKHR", {a(g_dev.queue), a(&info)});
  }
  // Waits until every queued submission has finished before the benchmark ends and the device is
  // used again.
  nx::vk::p_vkDeviceWaitIdle(g_dev.device);
  benchmark::DoNotOptimize(g_dev.presents);
}
BENCHMARK(BM_GuestPresentVirtual);

// The same copy recorded and submitted by hand over three slots, then presented.
void BM_PlainCopyAndPresent(benchmark::State& state) {
  using namespace nx::vk;
  if (!virtual_swapchain()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  // Built once and shared across runs: three copy sources, a pool with three resettable buffers,
  // three fences and one semaphore for each host image.
  static struct Plain {
    std::array<VkImage, 3> sources{};
    VkCommandPool pool = VK_NULL_HANDLE;
    std::array<VkCommandBuffer, 3> cbs{};
    std::array<VkFence, 3> fences{};
    std::vector<VkSemaphore> ready;
  } p = [] {
    Plain p;
    for (VkImage& s : p.sources) s = make_image(VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    VkCommandPoolCreateInfo pinfo{};
    pinfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pinfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    p_vkCreateCommandPool(g_dev.device, &pinfo, nullptr, &p.pool);
    VkCommandBufferAllocateInfo cinfo{};
    cinfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cinfo.commandPool = p.pool;
    cinfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cinfo.commandBufferCount = 3;
    p_vkAllocateCommandBuffers(g_dev.device, &cinfo, p.cbs.data());
    VkFenceCreateInfo finfo{};
    finfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // The fences start signalled, so the first wait on each slot returns at once.
    finfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (VkFence& f : p.fences) p_vkCreateFence(g_dev.device, &finfo, nullptr, &f);
    VkSemaphoreCreateInfo sinfo{};
    sinfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    p.ready.resize(kHostImages);
    for (VkSemaphore& s : p.ready) p_vkCreateSemaphore(g_dev.device, &sinfo, nullptr, &s);
    return p;
  }();
  // Builds a barrier over the whole colour image (one mip level, one layer) with no queue-family
  // transfer.
  auto barrier = [](VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return b;
  };
  // k cycles the buffer and fence slots over 3, g cycles the sources over 3, and h cycles the host
  // images over 4. On iteration 5, k=2, g=2 and h=1.
  u32 k = 0, g = 0, h = 0;
  for (auto _ : state) {
    VkCommandBuffer cb = p.cbs[k];
    VkFence fence = p.fences[k];
    // Waits on this slot's previous submit, from three iterations back, before its command buffer
    // is reset and recorded again.
    p_vkWaitForFences(g_dev.device, 1, &fence, VK_TRUE, ~0ull);
    p_vkResetFences(g_dev.device, 1, &fence);
    p_vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(cb, &begin);
    const VkImage src = p.sources[g], dst = g_dev.host_images[h];
    // The destination starts from the undefined layout, which discards its contents; that is
    // acceptable because the copy overwrites the whole image.
    const VkImageMemoryBarrier in[2] = {
        barrier(src, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_MEMORY_WRITE_BIT,
                VK_ACCESS_TRANSFER_READ_BIT),
        barrier(dst, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT)};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 2, in);
    VkImageCopy copy{};
    copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.dstSubresource = copy.srcSubresource;
    copy.extent = {kExtent, kExtent, 1};
    p_vkCmdCopyImage(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // Both images go back to the present layout, which is the state the next use of each expects.
    const VkImageMemoryBarrier out[2] = {
        barrier(src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_READ_BIT,
                VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT),
        barrier(dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT,
                0)};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                           nullptr, 2, out);
    p_vkEndCommandBuffer(cb);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    submit.signalSemaphoreCount = 1;
    // Signals the semaphore of host image h, and counting_present then waits on it through its own
    // empty submit.
    submit.pSignalSemaphores = &p.ready[h];
    p_vkQueueSubmit(g_dev.queue, 1, &submit, fence);
    VkSwapchainKHR host = reinterpret_cast<VkSwapchainKHR>(kHostChain);
    VkPresentInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &p.ready[h];
    info.swapchainCount = 1;
    info.pSwapchains = &host;
    // Presents host image h directly, without acquiring it; this path makes no acquire call.
    info.pImageIndices = &h;
    p_vkQueuePresentKHR(g_dev.queue, &info);
    k = (k + 1) % 3;
    g = (g + 1) % 3;
    h = (h + 1) % kHostImages;
  }
  // Waits until every queued submission has finished before the benchmark ends and the device is
  // used again.
  p_vkDeviceWaitIdle(g_dev.device);
  benchmark::DoNotOptimize(g_dev.presents);
}
BENCHMARK(BM_PlainCopyAndPresent);

}  // namespace

// setup must run before the benchmarks so that the slot, the thunk address and the offer exist.
// The ratios are printed only after every benchmark has run.
int main(int argc, char** argv) {
  setup();
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntime per call, CPU time\n");
  reporter.print_time_ratio("guest call into vkCmdDraw's wrapper / slot call", "BM_GuestCallWrapper", "BM_SlotCall",
                            "<= 2x");
  reporter.print_time_ratio("guest present of a virtual swapchain / plain copy", "BM_GuestPresentVirtual",
                            "BM_PlainCopyAndPresent", "<= 1.5x");
  benchmark::Shutdown();
  return 0;
}
