#include "nvn/resources/nvn_pipeline.h"

#include <cstring>
#include <deque>
#include <immintrin.h>
#include <unordered_map>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "nvn/resources/nvn_pipeline_build.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "nvn/resources/nvn_pipeline_stats.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"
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
// The last few distinct keys looked up, as their callers gave them, and their entries:
// scenes cycle through a handful of states, which these answer with one comparison of the
// caller's key, without normalising or hashing it. The shaders' ids and generations are
// kept beside the key since a freed shader's address may come back as another shader.
// Slots are kept in place and only their order moves; entries are never erased, so the
// pointers stay valid.
struct alignas(64) Recent {
  PipelineKey raw;  // first, so that it starts a cache line
  u64 vs_uid = 0;
  u64 fs_uid = 0;
  u32 vs_gen = 0;
  u32 fs_gen = 0;
  std::pair<const Key, Entry>* entry = nullptr;
};
constexpr int kRecent = 8;
Recent g_slots[kRecent];
u8 g_order[kRecent] = {0, 1, 2, 3, 4, 5, 6, 7};  // slot indices, newest first
std::unordered_map<Key, std::shared_ptr<AsyncPipeline>, ByteKeyHash> g_pending;
std::deque<std::pair<u64, VkPipeline>> g_retired;

const char* fs_key(const PipelineKey& key) { return key.fs ? key.fs->key.c_str() : "-"; }

// Key equality for the repeated-state lookup, the hottest comparison of a draw: only
// equality is asked, so the bytes are folded together without looking for where they
// differ, 64 bytes a load where the processor has them. `b` starts a cache line.
[[gnu::target("avx512f,avx512bw"), gnu::noinline]] bool same_bytes_wide(const PipelineKey& a, const PipelineKey& b) {
  constexpr size_t n = sizeof(PipelineKey);
  static_assert(n >= 64 && n % 8 == 0);
  const char* p = reinterpret_cast<const char*>(&a);
  const char* q = reinterpret_cast<const char*>(&b);
  __m512i acc[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
#pragma GCC unroll 16
  for (size_t i = 0; i + 64 <= n; i += 64)
    acc[i / 64 % 3] = _mm512_ternarylogic_epi64(acc[i / 64 % 3], _mm512_loadu_si512(p + i), _mm512_loadu_si512(q + i),
                                                0xf6);  // acc | (x ^ y)
  // The tail as the last 64 bytes, overlapping what came before.
  const __m512i tail = _mm512_xor_si512(_mm512_loadu_si512(p + n - 64), _mm512_loadu_si512(q + n - 64));
  const __m512i all = _mm512_or_si512(_mm512_or_si512(acc[0], acc[1]), _mm512_or_si512(acc[2], tail));
  return _mm512_test_epi64_mask(all, all) == 0;
}

const bool g_wide_compare = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");

inline bool same_bytes(const PipelineKey& a, const PipelineKey& b) {
  return g_wide_compare ? same_bytes_wide(a, b) : std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_shader(const ShaderInfo* s, u64 uid, u32 gen) {
  return s->uid == uid && s->int_texture_generation.load(std::memory_order_acquire) == gen;
}

// Whether `key` is the slot's key as given, shaders unchanged.
inline bool same(const PipelineKey& key, const Recent& r) {
  return same_bytes(key, r.raw) && same_shader(key.vs, r.vs_uid, r.vs_gen) &&
         (!key.fs || same_shader(key.fs, r.fs_uid, r.fs_gen));
}

// Whether `key` makes the byte key `k`, compared in place without building it: a state
// the slots hold under another key, told apart only by state left to draw time.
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

void to_front(int at) {
  const u8 slot = g_order[at];
  for (int i = at; i > 0; --i) g_order[i] = g_order[i - 1];
  g_order[0] = slot;
}

// Puts `key` in the oldest slot, answering with `e`, and makes it the newest.
void remember(const PipelineKey& key, std::pair<const Key, Entry>* e) {
  Recent& r = g_slots[g_order[kRecent - 1]];
  std::memcpy(&r.raw, &key, sizeof key);
  r.vs_uid = key.vs->uid;
  r.vs_gen = int_texture_generation(key.vs);
  r.fs_uid = key.fs ? key.fs->uid : 0;
  r.fs_gen = int_texture_generation(key.fs);
  r.entry = e;
  to_front(kRecent - 1);
}

// A slot's entry whose byte key `key` makes, for a key the slots do not hold as given.
std::pair<const Key, Entry>* recent_state(const PipelineKey& key) {
  for (int i = 0; i < kRecent; ++i) {
    const Recent& r = g_slots[g_order[i]];
    if (!r.entry) break;
    if (makes(key, r.entry->first)) return r.entry;
  }
  return nullptr;
}

std::pair<const Key, Entry>* insert(const Key& k, const PipelineKey& key, VkPipeline pipeline) {
  auto [it, fresh] = g_cache.try_emplace(k);
  if (it->second.pipeline != pipeline) ++g_pipeline_changes;
  it->second.pipeline = pipeline;
  g_last_pipeline_final = true;
  remember(key, &*it);
  return &*it;
}

// Takes the entry's optimised pipeline in place of its fast-linked one once compiled.
[[gnu::noinline]] void take_optimised(Entry& e, const PipelineKey& key) {
  note_pipeline_created(e.optimised->ns);
  if (e.optimised->result == VK_SUCCESS && e.optimised->pipeline) {
    g_retired.emplace_back(frame_recording_serial(), e.pipeline);
    e.pipeline = e.optimised->pipeline;
    ++g_pipeline_changes;
    note_optimised_swap();
  } else {
    log("nvn/vk: optimised pipeline for %s + %s failed: the fast-linked one stays", key.vs->key.c_str(),
        fs_key(key));
  }
  e.optimised.reset();
  free_retired_pipelines();
}

inline VkPipeline hit(std::pair<const Key, Entry>& found, const PipelineKey& key) {
  Entry& e = found.second;
  if (e.optimised && e.optimised->ready.load(std::memory_order_acquire)) take_optimised(e, key);
  g_last_pipeline_final = !e.optimised;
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

// The lookup past the recent slots: the key's checks, its byte key and the map, then the
// pending compiles and the creation.
VkPipeline find_or_create(const PipelineKey& key, const ProgramLayout& layout, bool may_skip) {
  if (!key.vs || key.vs->key.size() != 16) return VK_NULL_HANDLE;
  // Draws counted by a tool must not depend on how fast pipelines compile.
  if (draws_counted()) may_skip = false;
  if (key.fs && key.fs->key.size() != 16) return VK_NULL_HANDLE;
  if (gpl_dynamic_state())
    if (std::pair<const Key, Entry>* e = recent_state(key)) {
      remember(key, e);
      return hit(*e, key);
    }
  PipelineKey normalised;
  const Key k = byte_key(key, normalised);
  auto found = g_cache.find(k);
  if (found != g_cache.end()) {
    remember(key, &*found);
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
    return insert(k, key, job->pipeline)->second.pipeline;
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
        return insert(k, key, lib.pipeline)->second.pipeline;
      case LibraryOutcome::kDeferred:
        g_pending.emplace(k, std::move(lib.job));
        ++g_pipelines_skipped;
        return VK_NULL_HANDLE;
      case LibraryOutcome::kLinked:
        record_pipeline_key(normalised);
        insert(k, key, lib.pipeline)->second.optimised = std::move(lib.job);
        g_last_pipeline_final = false;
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
        return insert(k, key, probed)->second.pipeline;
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
  return insert(k, key, pipeline)->second.pipeline;
}

// The older slots, then the rest of the lookup.
[[gnu::noinline]] VkPipeline lookup(const PipelineKey& key, const ProgramLayout& layout, bool may_skip) {
  for (int i = 1; i < kRecent; ++i) {
    const Recent& r = g_slots[g_order[i]];
    if (!r.entry) break;
    if (same(key, r)) {
      std::pair<const Key, Entry>* e = r.entry;
      to_front(i);
      return hit(*e, key);
    }
  }
  return find_or_create(key, layout, may_skip);
}

}  // namespace

VkPipeline graphics_pipeline(const PipelineKey& key, const ProgramLayout& layout, bool may_skip) {
  // A layout the device cannot have is never drawn with.
  if (!layout.valid) return VK_NULL_HANDLE;
  // The newest slot on its own: most draws repeat the state before them.
  if (const Recent& r = g_slots[g_order[0]]; r.entry && same(key, r)) [[likely]]
    return hit(*r.entry, key);
  return lookup(key, layout, may_skip);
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
