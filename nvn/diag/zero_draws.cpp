// NX_ZERO_DRAWS: every draw in an occlusion query labelled with its shader pair; the
// pairs whose draws passed no sample at all are logged (with NX_DRAW_STATS).
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/nvn_debug.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

// One occlusion query per labelled draw in a submit; once this many labels are taken,
// zero_draws_begin refuses, and the rest of that submit's draws go unmeasured.
constexpr u32 kZeroQueries = 8192;
constexpr size_t kZeroLines = 25;

// Totals for one label across every collected submit since the last zero_draws_log: the number of
// its queries, and the samples they passed.
struct ZeroStat {
  u64 queries = 0;
  u64 samples = 0;
};

// Created at most once: g_zero_tried stops a failed creation from being retried. With no pool,
// every later call records nothing.
VkQueryPool g_zero_pool = VK_NULL_HANDLE;
bool g_zero_tried = false;
// The label at index i belongs to query slot i of the current submit.
std::vector<std::string> g_zero_labels;
std::map<std::string, ZeroStat> g_zero_stats;

}  // namespace

bool zero_draws_on() {
  static const bool on = plat::env("NX_ZERO_DRAWS").has_value();
  return on;
}

// Resets every slot and clears the labels, so the slot numbers restart at 0. It must be recorded
// into cb before the first zero_draws_begin of the submit.
void zero_draws_begin_submit(VkCommandBuffer cb) {
  if (!zero_draws_on()) return;
  if (!g_zero_tried) {
    g_zero_tried = true;
    VkQueryPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_OCCLUSION;
    info.queryCount = kZeroQueries;
    if (p_vkCreateQueryPool(vk_device(), &info, nullptr, &g_zero_pool) != VK_SUCCESS) g_zero_pool = VK_NULL_HANDLE;
  }
  if (g_zero_pool) p_vkCmdResetQueryPool(cb, g_zero_pool, 0, kZeroQueries);
  g_zero_labels.clear();
}

// A true answer obliges the caller to call zero_draws_end after the draw. The new query's slot is
// the label count before the push; for example, the third draw gets slot 2.
bool zero_draws_begin(VkCommandBuffer cb, const char* label) {
  if (!zero_draws_on() || !g_zero_pool || g_zero_labels.size() >= kZeroQueries) return false;
  p_vkCmdBeginQuery(cb, g_zero_pool, u32(g_zero_labels.size()), 0);
  g_zero_labels.emplace_back(label);
  return true;
}

// Ends the slot of the latest label, so each end must follow its own begin before the next begin.
void zero_draws_end(VkCommandBuffer cb) {
  if (g_zero_labels.empty()) return;
  p_vkCmdEndQuery(cb, g_zero_pool, u32(g_zero_labels.size() - 1));
}

void zero_draws_collect() {
  if (!zero_draws_on() || g_zero_labels.empty()) return;
  const u32 n = u32(g_zero_labels.size());
  std::vector<u64> samples(n);
  // Without a wait flag, Vulkan answers VK_NOT_READY while any query is unfinished, and the whole
  // submit's figures are then dropped. This should run after the submit completes.
  if (p_vkGetQueryPoolResults(vk_device(), g_zero_pool, 0, n, n * sizeof(u64), samples.data(), sizeof(u64),
                              VK_QUERY_RESULT_64_BIT) != VK_SUCCESS)
    return;
  for (u32 i = 0; i < n; ++i) {
    ZeroStat& s = g_zero_stats[g_zero_labels[i]];
    s.queries += 1;
    s.samples += samples[i];
  }
}

void zero_draws_log() {
  if (!zero_draws_on()) return;
  std::vector<std::pair<u64, std::string>> zero;
  for (const auto& [label, s] : g_zero_stats)
    if (s.samples == 0) zero.emplace_back(s.queries, label);
  // Pairs compare on the query count first, so the most-drawn silent labels are logged first;
  // equal counts fall back to the label.
  std::sort(zero.begin(), zero.end(), [](const auto& a, const auto& b) { return a > b; });
  log("zero draws: %zu of %zu shader pairs produced no pixel", zero.size(), g_zero_stats.size());
  for (size_t i = 0; i < zero.size() && i < kZeroLines; ++i)
    log("zero draws: %6llu x %s", (unsigned long long)zero[i].first, zero[i].second.c_str());
  // Cleared so that each log covers only the submits collected since the previous one.
  g_zero_stats.clear();
}

}  // namespace nx::nvn
