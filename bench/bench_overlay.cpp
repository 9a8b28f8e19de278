// The overlay's CPU cost for the metrics panel with its graph at 1920 x 1080: one Dear
// ImGui frame built and recorded (never submitted), against the native metrics window's
// paint of the same values and against a 60 Hz frame. Needs a Vulkan device and a
// display (Mesa's CPU driver under Xvfb).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "bench/bench_ratio.h"
#include "nvn/device/nvn_vk.h"
#include "overlay/overlay.h"
#include "overlay/overlay_vk.h"
#include "platform/os/panels/metrics_window.h"
#include "platform/os/plat.h"
#include "vk/vk_gen.h"

namespace {

using namespace nx;
using namespace nx::vk;

constexpr u32 kW = 1920, kH = 1080;
constexpr double kFrame = 1.0 / 60.0;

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
    overlay::Settings s;
    s.metrics_enabled = true;
    overlay::sync(s);
    u64 now = 1'000'000'000;
    for (int i = 0; i < 301; ++i) overlay::presented(now += u64(12 + i % 9) * 1'000'000);
    return t;
  }();
  return t;
}

void BM_OverlayMetrics(benchmark::State& state) {
  Target* t = target();
  if (!t) return state.SkipWithError("no Vulkan device");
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
  // Set-up, the font upload and the panel's first, unshown frame stay outside the timing.
  for (int i = 0; i < 4; ++i) one();
  for (auto _ : state)
    if (!one()) return state.SkipWithError("the overlay recorded nothing");
}

void BM_PaintMetrics(benchmark::State& state) {
  nx::plat::MetricFlags all{true, true, true, true};
  SDL_Surface* s =
      SDL_CreateRGBSurfaceWithFormat(0, 320, nx::plat::metrics_panel_height(all), 32, SDL_PIXELFORMAT_ARGB8888);
  std::vector<double> v(300);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 12.0 + double(i % 9);
  double speed = 100;
  for (auto _ : state) {
    speed += 0.1;
    nx::plat::paint_metrics_panel(s, all, v, speed);
  }
  SDL_FreeSurface(s);
}

BENCHMARK(BM_OverlayMetrics);
BENCHMARK(BM_PaintMetrics);

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double overlay = reporter.seconds("BM_OverlayMetrics"), paint = reporter.seconds("BM_PaintMetrics");
  if (overlay > 0 && paint > 0)
    std::printf("%-52s %6.3fx  (target: at most 1x)\n", "overlay metrics frame vs the native panel's paint",
                overlay / paint);
  if (overlay > 0)
    std::printf("%-52s %6.4f   (target: at most 1/16 = 0.0625)\n", "overlay metrics frame, share of a 60 Hz frame",
                overlay / kFrame);
  benchmark::Shutdown();
}
