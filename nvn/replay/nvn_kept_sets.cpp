// Descriptor sets kept across submissions. A set whose every buffer is the upload
// buffer at a dynamic offset names nothing that changes from one submission to the
// next, so it is written once, found again by its contents and never rewritten. Kept
// sets come from pools of their own, never a frame slot's. When a view or sampler they
// may name is about to go, or the cache is full, every kept set is dropped and their
// pools are freed once the last submission that could have bound them has completed.
#include <cstring>
#include <vector>

#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/replay/nvn_set_lists.h"
#include "nvn/replay/nvn_set_table.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/resources/nvn_image_views.h"
#include "platform/os/plat.h"
#include "vk/vk_gen.h"

namespace nx::nvn::replay {

namespace {

struct Retired {
  VkDescriptorPool pool;
  u64 serial;  // freed once this submission has completed (0: at the next submission)
};

// Only the submission job touches these, under the GPU lock.
SetTable g_table;
u64 g_views = 0;  // view_generation() when the kept sets were started
std::vector<VkDescriptorPool> g_pools;  // the last one takes new sets
std::vector<Retired> g_retired;
KeptCounts g_counts;

// Drops every kept set; their pools wait for the submission being recorded.
void drop_all() {
  g_table.clear();
  g_counts.dropped += 1;
  const u64 serial = async_gpu() ? frame_recording_serial() : 0;
  for (VkDescriptorPool p : g_pools) g_retired.push_back({p, serial});
  g_pools.clear();
}

void check_views() {
  const u64 now = view_generation();
  if (now == g_views) return;
  if (g_table.used() || !g_pools.empty()) drop_all();
  g_views = now;
}

}  // namespace

bool kept_sets_on() {
  static const bool on = set_cache_on() && plat::env("NX_KEEP_SETS").value_or("1")[0] != '0';
  return on;
}

bool keepable(const std::vector<SetWrite>& records) {
  const u64 ring = u64(upload_buffer());
  for (const SetWrite& r : records) {
    switch (r.type) {
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
        if (r.first != ring) return false;
        break;
      case VK_DESCRIPTOR_TYPE_SAMPLER:
      case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
      case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
      case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
        break;
      default:
        return false;  // a buffer at a ring offset of this submission, or another kind
    }
  }
  return !records.empty();
}

VkDescriptorSet kept_find(u64 key, VkDescriptorSetLayout layout, const std::vector<SetWrite>& records) {
  check_views();
  const VkDescriptorSet set = g_table.find(key, layout, records);
  if (set) g_counts.hits += 1;
  return set;
}

VkDescriptorSet kept_alloc(VkDescriptorSetLayout layout) {
  check_views();
  if (g_table.full()) drop_all();
  VkDescriptorSet set = g_pools.empty() ? VK_NULL_HANDLE : allocate_set(g_pools.back(), layout);
  if (set) return set;
  // The pool is full (or there is none yet): a new one takes the next sets; the full
  // one stays while the sets it holds are kept.
  const VkDescriptorPool pool = make_descriptor_pool();
  if (!pool) return VK_NULL_HANDLE;
  g_pools.push_back(pool);
  g_counts.pools_made += 1;
  return allocate_set(pool, layout);
}

void kept_insert(u64 key, VkDescriptorSetLayout layout, const std::vector<SetWrite>& records, VkDescriptorSet set) {
  if (g_table.insert(key, layout, records, set)) g_counts.made += 1;
}

void kept_begin_submit() {
  check_views();
  if (g_retired.empty()) return;
  const bool ring = async_gpu();
  const u64 completed = ring ? frame_completed() : 0;
  size_t kept = 0;
  for (const Retired& r : g_retired) {
    if (ring && r.serial > completed) {
      g_retired[kept++] = r;
      continue;
    }
    vk::p_vkDestroyDescriptorPool(vk_device(), r.pool, nullptr);
    g_counts.pools_freed += 1;
  }
  g_retired.resize(kept);
}

u64 kept_generation() {
  check_views();
  return g_counts.dropped;
}

u64 kept_drops() { return g_counts.dropped; }

KeptCounts kept_counts() {
  KeptCounts c = g_counts;
  c.cached = g_table.used();
  c.pools = u32(g_pools.size());
  c.retired = u32(g_retired.size());
  return c;
}

}  // namespace nx::nvn::replay
