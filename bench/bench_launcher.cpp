// A launcher frame's CPU cost at 1920 x 1080 on each page: the screen, the overlay's
// Dear ImGui frame around it and its recording (never submitted), against the loop's
// 16 ms pacing. Needs a Vulkan device and a display (Mesa's CPU driver under Xvfb).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "launcher/screen.h"
#include "launcher/state.h"
#include "nvn/device/nvn_vk.h"
#include "overlay/overlay.h"
#include "overlay/overlay_vk.h"
#include "platform/os/plat.h"
#include "vk/vk_gen.h"

namespace {

using namespace nx;
using namespace nx::vk;

constexpr u32 kW = 1920, kH = 1080;
constexpr double kPacing = 0.016;

struct Target {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
};

Target* target() {
  static Target* t = []() -> Target* {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    if (!nvn::init()) return nullptr;
    auto* t = new Target;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_B8G8R8A8_UNORM;
    info.extent = {kW, kH, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    p_vkCreateImage(nvn::vk_device(), &info, nullptr, &t->image);
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(nvn::vk_device(), t->image, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = nvn::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    p_vkAllocateMemory(nvn::vk_device(), &alloc, nullptr, &t->memory);
    p_vkBindImageMemory(nvn::vk_device(), t->image, t->memory, 0);
    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = nvn::vk_queue_family();
    p_vkCreateCommandPool(nvn::vk_device(), &pool, nullptr, &t->pool);
    VkCommandBufferAllocateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cb.commandPool = t->pool;
    cb.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cb.commandBufferCount = 1;
    p_vkAllocateCommandBuffers(nvn::vk_device(), &cb, &t->cb);
    // The launcher as shown on a data folder that is not set up, with a few mods.
    launcher::State& s = launcher::state();
    s.status.message = "The game code isn't built yet.";
    for (const char* m : {"better-lights", "hd-text", "quiet-menus"}) s.mods.push_back({m, true});
    s.shown_ns = 1;
    overlay::set_screen(&launcher::screen);
    return t;
  }();
  return t;
}

void BM_LauncherFrame(benchmark::State& state) {
  Target* t = target();
  if (!t) return state.SkipWithError("no Vulkan device");
  launcher::State& s = launcher::state();
  s.page.store(std::int32_t(state.range(0)));
  // Keyboard focus moves to the page's entry, as after L or R, without the focus of the
  // page measured before switching back to it.
  s.focus_nav = true;
  s.hold_frames = 3;
  const std::vector<VkImage> images{t->image, t->image, t->image};
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  auto one = [&] {
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(t->cb, &begin);
    const bool recorded = overlay::record(t->cb, 0, images, VK_FORMAT_B8G8R8A8_UNORM, {kW, kH});
    p_vkEndCommandBuffer(t->cb);
    p_vkResetCommandBuffer(t->cb, 0);
    return recorded;
  };
  // Set-up, the font upload and the page's first frame stay outside the timing.
  for (int i = 0; i < 4; ++i) one();
  for (auto _ : state)
    if (!one()) return state.SkipWithError("the overlay recorded nothing");
  if (s.page.load() != state.range(0)) return state.SkipWithError("another page was drawn");
  state.SetLabel(launcher::kPageNames[state.range(0)]);
}

BENCHMARK(BM_LauncherFrame)->DenseRange(0, 5);

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int page = 0; page < 6; ++page) {
    const double t = reporter.seconds("BM_LauncherFrame/" + std::to_string(page));
    if (t <= 0) continue;
    const std::string label = std::string("launcher frame, ") + nx::launcher::kPageNames[page] + ", share of 16 ms";
    std::printf("%-52s %6.4f   (target: at most 1/4 = 0.25)\n", label.c_str(), t / kPacing);
  }
  benchmark::Shutdown();
}
