// NX_GPU_PROFILE=1: labelled bottom-of-pipe timestamps in every submission; the time up
// to the next mark is charged to the label, and the totals are logged per frame.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nvn/device/gpu_timestamps.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/nvn_debug.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

constexpr u32 kProfileQueries = 1024;

VkQueryPool g_queries = VK_NULL_HANDLE;
bool g_pool_tried = false;
double g_period_ns = 1.0;
u32 g_valid_bits = 0;
std::vector<std::string> g_labels;
std::map<std::string, std::pair<double, u64>> g_totals;

}  // namespace

bool gpu_profile_on() {
  // Read once on the first call. Only a value that parses to exactly 1 with atoi turns profiling
  // on, so "2" or "yes" leaves it off.
  static const bool on = [] {
    auto v = plat::env("NX_GPU_PROFILE");
    return v && std::atoi(v->c_str()) == 1;
  }();
  return on;
}

void gpu_profile_begin(VkCommandBuffer cb) {
  if (!gpu_profile_on()) return;
  // The labels are cleared even when no pool exists, so gpu_profile_collect then sees fewer than
  // two marks and adds nothing.
  g_labels.clear();
  // Pool creation is tried on the first begin only. If the queue reports zero valid bits or
  // creation fails, g_queries stays null for the rest of the run and every mark returns at once.
  if (!g_pool_tried) {
    g_pool_tried = true;
    g_valid_bits = timestamp_valid_bits();
    if (g_valid_bits == 0) {
      log("gpu profile: the queue writes no timestamps, no profile");
      return;
    }
    VkPhysicalDeviceProperties p{};
    p_vkGetPhysicalDeviceProperties(vk_physical(), &p);
    g_period_ns = p.limits.timestampPeriod;
    VkQueryPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = kProfileQueries;
    if (p_vkCreateQueryPool(vk_device(), &info, nullptr, &g_queries) != VK_SUCCESS) g_queries = VK_NULL_HANDLE;
  }
  // The whole pool is reset inside the command buffer before any mark writes to it, because query
  // i is reused by the i-th mark of every submission.
  if (g_queries) p_vkCmdResetQueryPool(cb, g_queries, 0, kProfileQueries);
}

void gpu_profile_mark(VkCommandBuffer cb, const char* label) {
  if (!gpu_profile_on() || !g_queries || g_labels.size() >= kProfileQueries) return;
  // The query index is the label's position, so ts[i] in gpu_profile_collect pairs with
  // g_labels[i]. No mark is recorded past 1024 labels.
  p_vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, g_queries, u32(g_labels.size()));
  g_labels.emplace_back(label);
}

void gpu_profile_collect() {
  // Two marks are the fewest that make one interval.
  if (!gpu_profile_on() || g_labels.size() < 2) return;
  const u32 n = u32(g_labels.size());
  std::vector<u64> ts(n);
  // There is no wait flag here. Under Vulkan's rules, results that are not yet available give
  // VK_NOT_READY, and then the whole submission adds nothing to the totals.
  const VkResult r = p_vkGetQueryPoolResults(vk_device(), g_queries, 0, n, n * sizeof(u64), ts.data(), sizeof(u64),
                                             VK_QUERY_RESULT_64_BIT);
  if (r == VK_SUCCESS) {
    for (u32 i = 1; i < n; ++i) {
      auto& total = g_totals[g_labels[i - 1]];
      // The interval between mark i-1 and mark i is charged to label i-1, so the last label gets
      // no time. For example, 1000 ticks at a period of 1.0 ns is 1000 ns, and dividing by 1e6
      // gives 0.001 ms.
      total.first += double(timestamp_ticks(ts[i - 1], ts[i], g_valid_bits)) * g_period_ns / 1e6;
      total.second += 1;
    }
  }
}

void gpu_profile_log(u64 frames) {
  if (!gpu_profile_on() || frames == 0) return;
  std::vector<std::pair<double, std::string>> list;
  double sum = 0;
  for (const auto& [label, total] : g_totals) {
    list.emplace_back(total.first, label);
    sum += total.first;
  }
  // Sorted by time, largest first. Ties fall back to the label in reverse order.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a > b; });
  log("gpu profile: %8.2f ms/frame in all, %zu labels", sum / double(frames), list.size());
  // At most the ten costliest labels are logged. Each label's time is divided by the frame count
  // given to this call.
  for (size_t i = 0; i < list.size() && i < 10; ++i)
    log("gpu profile: %8.2f ms/frame  %s (%llu passes)", list[i].first / double(frames), list[i].second.c_str(),
        (unsigned long long)g_totals[list[i].second].second);
  // Clearing the totals makes each log cover only the frames since the previous log.
  g_totals.clear();
}

}  // namespace nx::nvn
