// Committing a call's descriptor writes: sets with the same contents as one already
// written in this submission are reused; the rest are allocated, written at once and
// bound in runs.
#include <cstring>
#include <vector>

#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/replay/nvn_bound.h"
#include "nvn/replay/nvn_set_lists.h"
#include "nvn/replay/nvn_set_table.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/device/nvn_vk.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn::replay {

u64 g_sets_dropped = 0;

namespace {

constexpr u64 kP = 0x100000001b3ull;

static_assert(sizeof(SetWrite) == 32);

SetTable g_set_cache;
u64 g_set_hits = 0, g_set_misses = 0, g_sets_skipped = 0;
u64 g_kept_hits = 0;  // of the hits, sets kept from an earlier submission or this one
u64 g_hits_by_set[4] = {}, g_misses_by_set[4] = {};
// Remembered binds by the mask of sets they bound: counted here, one add a bind, and
// taken into the hits when the counts are read.
u64 g_present_binds[16] = {};

// A bind's scratch lists, kept for their room.
std::vector<SetWrite> g_records[4];
std::vector<VkWriteDescriptorSet> g_commit;
u64 g_submission = 1;

// The sets in a mask of the four: a table in a word, where the build has no population
// count instruction and the builtin would be a call.
u32 set_count(u32 present) { return u32(0x4332322132212110ull >> (4 * (present & 15))) & 15; }

// The records of every set in one pass over the writes, each set's in write order.
void collect(const SetBuild& build, std::vector<SetWrite> (&records)[4]) {
  for (int o = 0; o < 4; ++o) records[o].clear();
  for (size_t i = 0; i < build.writes.size(); ++i) {
    const u8 o = build.set_numbers[i];
    if (o > 3) continue;
    std::vector<SetWrite>& out = records[o];
    const VkWriteDescriptorSet& w = build.writes[i];
    for (u32 k = 0; k < w.descriptorCount; ++k) {
      SetWrite r{w.dstBinding, u32(w.descriptorType), 0, 0, 0};
      if (buffer_descriptor(w.descriptorType) && w.pBufferInfo) {
        const VkDescriptorBufferInfo& b = w.pBufferInfo[k];
        r.first = u64(b.buffer);
        r.second = b.offset;
        r.third = b.range;
      } else if (w.pImageInfo) {
        const VkDescriptorImageInfo& im = w.pImageInfo[k];
        r.first = u64(im.imageView);
        r.second = u64(im.sampler);
        r.third = u64(im.imageLayout);
      }
      out.push_back(r);
    }
  }
}

u64 key_of(VkDescriptorSetLayout layout, const std::vector<SetWrite>& records) {
  u64 h = u64(layout) * 0x9e3779b97f4a7c15ull;
  for (const SetWrite& r : records) {
    u64 x = ((u64(r.binding) << 32) | r.type) ^ h;
    x *= kP;
    x = (x ^ (x >> 31) ^ r.first) * kP;
    x = (x ^ (x >> 31) ^ r.second) * kP;
    x = (x ^ (x >> 31) ^ r.third) * kP;
    h = x ^ (x >> 31);
  }
  return h;
}

// The cached set of these contents, or null.
VkDescriptorSet find(u64 key, VkDescriptorSetLayout layout, const std::vector<SetWrite>& records) {
  return g_set_cache.find(key, layout, records);
}

void insert(u64 key, VkDescriptorSetLayout layout, const std::vector<SetWrite>& records, VkDescriptorSet set) {
  if (!g_set_cache.full()) g_set_cache.insert(key, layout, records, set);
}

// The cached sets of the call, or new ones put into its writes. False when a set could
// not be allocated: nothing is cached then, so no later call finds an unwritten set.
bool resolve_cached(SetBuild& build, const ProgramLayout& layout, bool fresh[4]) {
  u64 keys[4] = {};
  bool kept[4] = {};
  u64 drops[4] = {};  // the kept-set drops when each kept set was had
  collect(build, g_records);
  const bool keeping = kept_sets_on();
  for (int o = 0; o < 4; ++o) {
    fresh[o] = false;
    build.sets[o] = VK_NULL_HANDLE;
    if (g_records[o].empty()) continue;
    keys[o] = key_of(layout.set_layouts[o], g_records[o]);
    kept[o] = keeping && keepable(g_records[o]);
    VkDescriptorSet set = kept[o] ? kept_find(keys[o], layout.set_layouts[o], g_records[o])
                                  : find(keys[o], layout.set_layouts[o], g_records[o]);
    drops[o] = kept_drops();
    if (set) {
      build.sets[o] = set;
      ++g_set_hits;
      ++g_hits_by_set[o];
      g_kept_hits += kept[o];
      continue;
    }
    ++g_set_misses;
    ++g_misses_by_set[o];
    // A set that cannot come from the kept pools is made for this submission only.
    if (kept[o] && !(build.sets[o] = kept_alloc(layout.set_layouts[o]))) kept[o] = false;
    drops[o] = kept_drops();
    if (!kept[o]) build.sets[o] = descriptor_set(layout.set_layouts[o]);
    if (!build.sets[o]) return false;
    fresh[o] = true;
  }
  // A kept set had before a later set of the call dropped them all lives only as long
  // as this submission.
  const u64 now = kept_drops();
  for (int o = 0; o < 4; ++o) {
    build.kept[o] = kept[o] && drops[o] == now;
    if (!fresh[o]) continue;
    if (build.kept[o]) kept_insert(keys[o], layout.set_layouts[o], g_records[o], build.sets[o]);
    else if (!kept[o]) insert(keys[o], layout.set_layouts[o], g_records[o], build.sets[o]);
  }
  return true;
}

// One set of each layout without bindings, never written: it stands in a run of bound
// sets for a set the call has nothing in, so the run is bound in one call.
std::vector<std::pair<VkDescriptorSetLayout, VkDescriptorSet>> g_empty;
VkDescriptorPool g_empty_pool = VK_NULL_HANDLE;

VkDescriptorSet empty_set(VkDescriptorSetLayout layout) {
  for (const auto& [l, set] : g_empty)
    if (l == layout) return set;
  if (!g_empty_pool) g_empty_pool = make_descriptor_pool();
  const VkDescriptorSet set = g_empty_pool ? allocate_set(g_empty_pool, layout) : VK_NULL_HANDLE;
  if (set) g_empty.emplace_back(layout, set);
  return set;
}

// The call's dynamic offsets in the layout's order; a binding the call left out is at 0.
u32 dynamic_offsets(const SetBuild& build, const ProgramLayout& layout, u32 (&offsets)[64]) {
  u32 count = 0;
  for (u64 m = layout.dynamic_ubos; m; m &= m - 1) {
    const int b = __builtin_ctzll(m);
    offsets[count++] = build.dynamic_mask >> b & 1 ? build.dynamic_offsets[b] : 0;
  }
  return count;
}

// The sets as bound: sets without bindings between two that are there are bound empty,
// so a run is not cut. The number of sets left out.
u32 bound_sets(const ProgramLayout& layout, const VkDescriptorSet (&in)[4], VkDescriptorSet (&sets)[4]) {
  u32 skipped = 0;
  int last = -1;
  for (int o = 0; o < 4; ++o) {
    sets[o] = in[o];
    if (sets[o]) last = o;
    else ++skipped;
  }
  for (int o = 1; o < last; ++o)
    if (!sets[o] && sets[o - 1] && (layout.empty_sets >> o & 1)) sets[o] = empty_set(layout.set_layouts[o]);
  return skipped;
}

// Binds `sets` (as bound_sets made them) in runs of sets that are there.
void bind_runs(VkCommandBuffer cb, VkPipelineBindPoint point, const ProgramLayout& layout,
               const VkDescriptorSet (&sets)[4], u32 offset_count, const u32* offsets) {
  for (u32 o = 0; o < 4;) {
    if (!sets[o]) {
      ++o;
      continue;
    }
    u32 end = o;
    while (end < 4 && sets[end]) ++end;
    if (point == VK_PIPELINE_BIND_POINT_GRAPHICS)
      bind_sets_run(cb, layout.pipeline_layout, o, end - o, &sets[o], offset_count, offsets);
    else
      vk::p_vkCmdBindDescriptorSets(cb, point, layout.pipeline_layout, o, end - o, &sets[o],
                                    o == 0 ? offset_count : 0, o == 0 && offset_count ? offsets : nullptr);
    o = end;
  }
}

// Binds the call's sets with its dynamic offsets.
void bind_all(const SetBuild& build, VkCommandBuffer cb, VkPipelineBindPoint point, const ProgramLayout& layout) {
  u32 offsets[64];
  const u32 offset_count = dynamic_offsets(build, layout, offsets);
  if (draw_slow(kSlowSets)) {
    vk::p_vkCmdBindDescriptorSets(cb, point, layout.pipeline_layout, 0, 4, build.sets, offset_count,
                                  offset_count ? offsets : nullptr);
    if (point == VK_PIPELINE_BIND_POINT_GRAPHICS) bound_sets_forget();
    return;
  }
  VkDescriptorSet sets[4];
  g_sets_skipped += bound_sets(layout, build.sets, sets);
  bind_runs(cb, point, layout, sets, offset_count, offsets);
}

}  // namespace

bool set_cache_on() {
  static const bool on = plat::env("NX_SET_CACHE").value_or("1")[0] != '0' && !draw_slow(kSlowSets);
  return on;
}

bool bind_sets(SetBuild& build, VkCommandBuffer cb, VkPipelineBindPoint point, const ProgramLayout& layout) {
  lists_from_remembered(build);
  const bool cached = set_cache_on();
  bool fresh[4] = {true, true, true, true};
  bool ok = !build.failed;
  if (ok && cached) ok = resolve_cached(build, layout, fresh);
  if (ok && draw_slow(kSlowSets))
    for (int o = 0; o < 4; ++o) ok = ok && build.sets[o];
  g_commit.clear();
  for (size_t i = 0; ok && i < build.writes.size(); ++i) {
    VkWriteDescriptorSet w = build.writes[i];
    const u8 o = build.set_numbers[i];
    if (cached) {
      if (!fresh[o]) continue;
      w.dstSet = build.sets[o];
    }
    // Without the cache a set that could not be made leaves its write without one.
    if (!w.dstSet) ok = false;
    g_commit.push_back(w);
  }
  if (!ok) {
    ++g_sets_dropped;
    return false;
  }
  if (!cached)
    for (int o = 0; o < 4; ++o) {
      g_set_misses += build.sets[o] != VK_NULL_HANDLE;
      g_misses_by_set[o] += build.sets[o] != VK_NULL_HANDLE;
    }
  if (!g_commit.empty())
    vk::p_vkUpdateDescriptorSets(vk_device(), u32(g_commit.size()), g_commit.data(), 0, nullptr);
  bind_all(build, cb, point, layout);
  return true;
}

bool remembered_sets_usable(const ProgramLayout& layout, const RememberedSets& r) {
  const bool any_other = set_count(r.present) != r.kept_count;
  return r.layout && r.layout == layout.pipeline_layout && (!any_other || r.submission == g_submission);
}

bool bind_remembered_sets(SetBuild& build, VkCommandBuffer cb, const ProgramLayout& layout, RememberedSets& r) {
  // build_sets found every descriptor equal to the remembered ones as it went (equal
  // writes make equal sets), or it listed them. Kept sets live while no kept set was
  // dropped, nor is about to be for a view going, since they were bound: asked here, as
  // the lookups since build_sets may have sent a view away.
  if (build.matched != &r || build.failed || (r.kept_count && r.kept_drops != kept_generation())) {
    lists_from_remembered(build);
    return false;
  }
  build.matched = nullptr;
  std::memcpy(build.sets, r.sets, sizeof r.sets);
  ++g_present_binds[r.present & 15];
  g_kept_hits += r.kept_count;
  u32 offsets[64];
  const u32 offset_count = dynamic_offsets(build, layout, offsets);
  g_sets_skipped += r.skipped;
  if (r.run_count)
    bind_sets_run(cb, layout.pipeline_layout, r.run_first, r.run_count, &r.bound[r.run_first], offset_count, offsets);
  else
    bind_runs(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, r.bound, offset_count, offsets);
  remember_buffers(build, r);
  return true;
}

void remember_sets(SetBuild& build, const ProgramLayout& layout, RememberedSets& r) {
  r.layout = VK_NULL_HANDLE;
  // Sets made without the cache are not found again either.
  if (!set_cache_on()) return;
  r.present = r.kept_count = 0;
  for (int o = 0; o < 4; ++o) {
    r.sets[o] = build.sets[o];
    if (!r.sets[o]) continue;
    r.present |= 1u << o;
    r.kept_count += build.kept[o];
  }
  r.skipped = bound_sets(layout, r.sets, r.bound);
  // Mostly one run: kept as such, so the bind goes straight to it.
  r.run_first = r.run_count = 0;
  u32 runs = 0;
  for (u32 o = 0; o < 4; ++o) {
    if (!r.bound[o] || (o > 0 && r.bound[o - 1])) continue;
    ++runs;
    r.run_first = o;
  }
  for (u32 o = r.run_first; runs == 1 && o < 4 && r.bound[o]; ++o) ++r.run_count;
  r.kept_drops = kept_drops();
  r.submission = g_submission;
  // Each write after its infos, as build_sets makes them.
  r.records.clear();
  for (size_t i = 0; i < build.writes.size(); ++i) {
    const VkWriteDescriptorSet& w = build.writes[i];
    const u32 first = build.first_info[i];
    for (u32 k = 0; k < w.descriptorCount; ++k) {
      if (buffer_descriptor(w.descriptorType)) {
        const VkDescriptorBufferInfo& b = build.buffer_infos[first + k];
        r.records.push_back({u64(b.buffer), b.offset, b.range, SetRecord::kBuffer});
      } else {
        const VkDescriptorImageInfo& im = build.image_infos[first + k];
        r.records.push_back({u64(im.imageView), u64(im.sampler), u64(im.imageLayout), SetRecord::kImage});
      }
    }
    r.records.push_back({w.dstBinding | u64(w.descriptorType) << 32, w.descriptorCount | u64(build.set_numbers[i]) << 32,
                         0, SetRecord::kWrite});
  }
  r.layout = layout.pipeline_layout;
  remember_buffers(build, r);
}

namespace {

// The remembered binds counted by their masks, into the hits.
void take_present_binds() {
  for (u32 m = 1; m < 16; ++m) {
    const u64 n = g_present_binds[m];
    if (!n) continue;
    g_present_binds[m] = 0;
    g_set_hits += n * set_count(m);
    for (u32 o = 0; o < 4; ++o)
      if (m >> o & 1) g_hits_by_set[o] += n;
  }
  g_present_binds[0] = 0;
}

}  // namespace

SetCounts set_counts() {
  take_present_binds();
  SetCounts c{g_set_hits, g_set_misses, g_sets_skipped, g_sets_dropped, g_set_cache.used(), support_used(), constants_used(),
              {}, {}};
  for (int o = 0; o < 4; ++o) {
    c.reused_by_set[o] = g_hits_by_set[o];
    c.made_by_set[o] = g_misses_by_set[o];
  }
  return c;
}

void set_cache_begin_submit() {
  ++g_submission;
  kept_begin_submit();
  g_set_cache.clear();
}

void set_cache_log() {
  take_present_binds();
  if (g_handle_hits || g_handle_misses || g_sets_skipped)
    log("nvn: texture handles: %llu from the submit's cache, %llu looked up; %llu empty descriptor sets skipped",
        (unsigned long long)g_handle_hits, (unsigned long long)g_handle_misses, (unsigned long long)g_sets_skipped);
  if (g_set_hits || g_set_misses)
    log("nvn: descriptor sets: %llu reused (%llu of them kept sets), %llu made",
        (unsigned long long)g_set_hits, (unsigned long long)g_kept_hits, (unsigned long long)g_set_misses);
  if (g_sets_dropped)
    log("nvn: descriptor sets: %llu draws and dispatches dropped: a set or a buffer could not be had",
        (unsigned long long)g_sets_dropped);
  g_set_hits = g_set_misses = g_sets_skipped = g_sets_dropped = g_kept_hits = 0;
  for (int o = 0; o < 4; ++o) g_hits_by_set[o] = g_misses_by_set[o] = 0;
  g_handle_hits = g_handle_misses = 0;
}

}  // namespace nx::nvn::replay
