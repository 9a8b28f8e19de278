#include "nvn/resources/nvn_pipeline.h"

#include <cstring>
#include <deque>
#include <unordered_map>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/resources/nvn_pipeline_build.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "nvn/resources/nvn_pipeline_stats.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/plat.h"
#include "runtime/log.h"
#include "runtime/hle.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

u64 g_pipelines_skipped = 0;
u64 g_submit_serial = 0;

namespace {

struct Entry {
  VkPipeline pipeline = VK_NULL_HANDLE;  // null remembers a failed creation
  std::shared_ptr<AsyncPipeline> optimised;
};

using Key = ByteKey<752>;
std::unordered_map<Key, Entry, ByteKeyHash> g_cache = [] {
  std::unordered_map<Key, Entry, ByteKeyHash> m;
  m.max_load_factor(1.0f);
  return m;
}();
// The entries of the last few distinct lookups, newest first (the last one in front):
// scenes cycle through a handful of states, which these answer without building and
// hashing the byte key. Entries are never erased, so the pointers stay valid.
constexpr int kRecent = 8;
std::pair<const Key, Entry>* g_recent[kRecent] = {};
std::unordered_map<Key, std::shared_ptr<AsyncPipeline>, ByteKeyHash> g_pending;
std::deque<std::pair<u64, VkPipeline>> g_retired;

const char* fs_key(const PipelineKey& key) { return key.fs ? key.fs->key.c_str() : "-"; }

// Whether `key` makes the byte key `k`, compared in place without building it: the
// repeated state of most draws.
bool makes(const PipelineKey& key, const Key& k) {
  // The shader keys first: they tell most other entries apart at once.
  if (std::memcmp(k.bytes, key.vs->key.data(), 16) != 0) return false;
  static const u8 kNone[16] = {};
  if (std::memcmp(k.bytes + 16, key.fs ? reinterpret_cast<const u8*>(key.fs->key.data()) : kNone, 16) != 0)
    return false;
  if (!state_makes(key, k.bytes + 48)) return false;
  const u32 gens[2] = {int_texture_generation(key.vs), key.fs ? int_texture_generation(key.fs) : 0};
  return std::memcmp(k.bytes + 744, gens, 8) == 0;
}

// Moves an entry to the front of the recent list.
void note_recent(std::pair<const Key, Entry>* e) {
  int at = kRecent - 1;
  for (int i = 0; i < kRecent; ++i)
    if (g_recent[i] == e) {
      at = i;
      break;
    }
  for (int i = at; i > 0; --i) g_recent[i] = g_recent[i - 1];
  g_recent[0] = e;
}

std::pair<const Key, Entry>* recent(const PipelineKey& key) {
  for (int i = 0; i < kRecent && g_recent[i]; ++i) {
    std::pair<const Key, Entry>* e = g_recent[i];
    if (makes(key, e->first)) {
      if (i) note_recent(e);
      return e;
    }
  }
  return nullptr;
}

VkPipeline insert(const Key& k, VkPipeline pipeline) {
  auto [it, fresh] = g_cache.try_emplace(k);
  it->second.pipeline = pipeline;
  note_recent(&*it);
  return pipeline;
}

VkPipeline hit(std::pair<const Key, Entry>& found, const PipelineKey& key) {
  Entry& e = found.second;
  if (e.optimised && e.optimised->ready.load(std::memory_order_acquire)) {
    note_pipeline_created(e.optimised->ns);
    if (e.optimised->result == VK_SUCCESS && e.optimised->pipeline) {
      g_retired.emplace_back(frame_recording_serial(), e.pipeline);
      e.pipeline = e.optimised->pipeline;
      note_optimised_swap();
    } else {
      log("nvn/vk: optimised pipeline for %s + %s failed: the fast-linked one stays", key.vs->key.c_str(),
          fs_key(key));
    }
    e.optimised.reset();
    free_retired_pipelines();
  }
  return e.pipeline;
}

// Creates with `flags` added; the flag is taken off the build again afterwards.
VkResult create(PipelineBuild& build, VkPipelineCreateFlags flags, VkPipeline& out, u64& ns) {
  const u64 start = plat::monotonic_ns();
  build.info.flags |= flags;
  out = VK_NULL_HANDLE;
  const VkResult r = vk::p_vkCreateGraphicsPipelines(vk_device(), pipeline_cache(), 1, &build.info, nullptr, &out);
  build.info.flags &= ~flags;
  ns = plat::monotonic_ns() - start;
  if (r != VK_SUCCESS) out = VK_NULL_HANDLE;
  return r;
}

}  // namespace

VkPipeline graphics_pipeline(const PipelineKey& key, const ProgramLayout& layout, bool may_skip) {
  if (!key.vs || key.vs->key.size() != 16) return VK_NULL_HANDLE;
  if (key.fs && key.fs->key.size() != 16) return VK_NULL_HANDLE;
  // A layout the device cannot have is never drawn with.
  if (!layout.valid) return VK_NULL_HANDLE;
  if (std::pair<const Key, Entry>* e = recent(key)) return hit(*e, key);
  PipelineKey normalised;
  const Key k = byte_key(key, normalised);
  auto found = g_cache.find(k);
  if (found != g_cache.end()) {
    note_recent(&*found);
    return hit(*found, key);
  }

  auto pending = g_pending.find(k);
  if (pending != g_pending.end()) {
    std::shared_ptr<AsyncPipeline> job = pending->second;
    bool done;
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      done = job->done;
    }
    if (!done && may_skip) {
      ++g_pipelines_skipped;
      return VK_NULL_HANDLE;
    }
    if (!done) job->wait();
    g_pending.erase(pending);
    note_pipeline_created(job->ns);
    if (!job->pipeline)
      log("nvn/vk: pipeline for %s + %s failed", key.vs->key.c_str(), fs_key(key));
    else
      record_pipeline_key(normalised);
    return insert(k, job->pipeline);
  }

  std::shared_ptr<PipelineBuild> build = make_build(normalised, layout);
  // Without the render pass it is made against there is nothing to make; the pass is
  // asked for again by the next draw, so neither is remembered as failed.
  if (render_pass_objects() && !build->info.renderPass) return VK_NULL_HANDLE;
  if (vk_gpl()) {
    LibraryOutcome lib = library_pipeline(build, layout, may_skip);
    switch (lib.kind) {
      case LibraryOutcome::kProbed:
        record_pipeline_key(normalised);
        return insert(k, lib.pipeline);
      case LibraryOutcome::kDeferred:
        g_pending.emplace(k, std::move(lib.job));
        ++g_pipelines_skipped;
        return VK_NULL_HANDLE;
      case LibraryOutcome::kLinked:
        record_pipeline_key(normalised);
        insert(k, lib.pipeline);
        g_recent[0]->second.optimised = std::move(lib.job);
        return lib.pipeline;
      case LibraryOutcome::kFallBack:
        break;
    }
  }

  if (may_skip && async_pipelines()) {
    if (!vk_gpl() && vk_pipeline_cache_control() && pipeline_cache()) {
      VkPipeline probed;
      u64 ns;
      if (create(*build, VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT, probed, ns) == VK_SUCCESS &&
          probed) {
        note_pipeline_created(ns);
        record_pipeline_key(normalised);
        return insert(k, probed);
      }
    }
    g_pending.emplace(k, compile_pipeline_async(build));
    ++g_pipelines_skipped;
    return VK_NULL_HANDLE;
  }

  VkPipeline pipeline;
  u64 ns;
  create(*build, 0, pipeline, ns);
  note_pipeline_created(ns);
  if (!pipeline) {
    log("nvn/vk: pipeline for %s + %s failed", key.vs->key.c_str(), fs_key(key));
  } else {
    if (g_trace) log("nvn/vk: pipeline %zu: %s + %s", g_cache.size(), key.vs->key.c_str(), fs_key(key));
    record_pipeline_key(normalised);
  }
  return insert(k, pipeline);
}

void free_retired_pipelines() {
  const u64 completed = frame_completed();
  while (!g_retired.empty() && g_retired.front().first <= completed) {
    if (g_retired.front().second) vk::p_vkDestroyPipeline(vk_device(), g_retired.front().second, nullptr);
    g_retired.pop_front();
  }
}

void pipeline_begin_submit() { ++g_submit_serial; }

}  // namespace nx::nvn
