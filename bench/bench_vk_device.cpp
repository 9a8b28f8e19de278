// The upload ring against a plain memcpy into the same mapping, and an empty guest
// submission against a raw submit-and-wait of an empty buffer. Needs a Vulkan device
// and a display (for example Mesa's CPU driver under Xvfb).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "bench/bench_ratio.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "vk/vk_gen.h"

namespace {

using namespace nx;
using namespace nx::nvn;
using namespace nx::vk;

bool device() {
  static const bool ready = [] {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    return init() && async_gpu();
  }();
  return ready;
}

std::vector<u8>& source() {
  static std::vector<u8> s(1 << 20, 0x5a);
  return s;
}

// Keeps a slot open for the uploads; starts the next one before the ring runs full.
void keep_room(u64 size) {
  if (frame_upload_used() + size > (64ull << 20)) {
    frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    frame_begin(false);
  }
}

void BM_Upload(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  const u64 size = u64(state.range(0));
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  frame_begin(false);
  for (auto _ : state) {
    keep_room(size);  // a submit every 64 MiB, part of the ring's cost
    Upload u = upload(source().data(), size, 16);
    benchmark::DoNotOptimize(u.host);
  }
  frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
  state.SetBytesProcessed(s64(state.iterations()) * s64(size));
}

// Walks the whole mapping as the ring does: a smaller span would stay in the cache and
// measure the cache, not the ring.
void BM_MemcpyIntoMapping(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  const u64 size = u64(state.range(0));
  u64 offset = 0;
  for (auto _ : state) {
    if (offset + size > upload_size()) offset = 0;
    std::memcpy(upload_ptr() + offset, source().data(), size);
    benchmark::ClobberMemory();
    offset = (offset + size + 15) & ~15ull;
  }
  state.SetBytesProcessed(s64(state.iterations()) * s64(size));
}

void BM_EmptySubmission(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  // Each submission waited for, as the raw one is.
  for (auto _ : state) {
    gpu_submit({}, nullptr);
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    frame_wait_all();
  }
}

void BM_RawSubmitAndWait(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  VkDevice d = vk_device();
  VkCommandPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = vk_queue_family();
  VkCommandPool pool = VK_NULL_HANDLE;
  p_vkCreateCommandPool(d, &pool_info, nullptr, &pool);
  VkCommandBufferAllocateInfo cb_info{};
  cb_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cb_info.commandPool = pool;
  cb_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cb_info.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  p_vkAllocateCommandBuffers(d, &cb_info, &cb);
  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  p_vkCreateFence(d, &fence_info, nullptr, &fence);
  for (auto _ : state) {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    p_vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(cb, &begin);
    p_vkEndCommandBuffer(cb);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    p_vkResetFences(d, 1, &fence);
    p_vkQueueSubmit(vk_queue(), 1, &submit, fence);
    p_vkWaitForFences(d, 1, &fence, VK_TRUE, ~0ull);
  }
}

BENCHMARK(BM_Upload)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_MemcpyIntoMapping)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_EmptySubmission)->UseRealTime();
BENCHMARK(BM_RawSubmitAndWait)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"4096", "65536", "1048576"}) {
    const std::string label = std::string("upload speed / memcpy into the mapping, ") + size + " B";
    reporter.print_speed_ratio(label.c_str(), std::string("BM_Upload/") + size,
                               std::string("BM_MemcpyIntoMapping/") + size, ">= 0.8x");
  }
  reporter.print_time_ratio("empty submission / raw submit and wait", "BM_EmptySubmission/real_time",
                            "BM_RawSubmitAndWait/real_time", "<= 1.5x");
  return 0;
}
