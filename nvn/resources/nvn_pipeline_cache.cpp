/*
 * Keeps the single process-wide Vulkan pipeline cache, its per-GPU file, and the counters for
 * pipeline creation and ASTC decoding. pipeline_cache creates the cache on its first call, seeds
 * it from the file and registers an exit save. Other calls mark it dirty. Saves go through
 * write_pipeline_cache, either directly after waiting for background writes or queued on the
 * background writer, where g_cache_saving admits one at a time. creation_log reports and resets
 * the period counters. Every tenth call it also saves the recipes file and may queue a cache save.
 */
#include "nvn/resources/nvn_pipeline_cache.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/frame_timing.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "nvn/resources/nvn_pipeline_stats.h"
#include "platform/os/file_read.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

// A plain bool set on the first pipeline_cache call, so later calls return the stored handle even
// when the cache is off or its creation failed.
bool g_tried = false;
std::atomic<VkPipelineCache> g_cache{VK_NULL_HANDLE};
std::string g_path;
// The byte size last loaded or written. Saves outside shutdown go ahead only when the cache has
// grown past it.
u64 g_saved_size = 0;
std::atomic<bool> g_cache_dirty{false};
std::atomic<bool> g_cache_saving{false};
std::atomic<u64> g_unsaved_pipelines{0};
// Period counters; the ASTC ones are also noted by decode threads.
std::atomic<u64> g_pipelines{0}, g_pipeline_ns{0}, g_astc{0}, g_astc_ns{0};
u64 g_windows = 0;

// Clearing dirty before reading lets changes noted during the save mark it dirty again. Every
// failure path sets it back so a later save retries. Example: with 1000 bytes saved and the cache
// still at 1000, a non-shutdown save is skipped but stays dirty.
void write_pipeline_cache(bool at_shutdown) {
  const VkPipelineCache cache = g_cache.load(std::memory_order_acquire);
  g_cache_dirty = false;
  size_t size = 0;
  if (vk::p_vkGetPipelineCacheData(vk_device(), cache, &size, nullptr) != VK_SUCCESS || size == 0 ||
      (!at_shutdown && size <= g_saved_size)) {
    g_cache_dirty = true;
    return;
  }
  std::vector<u8> data(size);
  // The first call only asked for the size; this one fills the buffer.
  if (vk::p_vkGetPipelineCacheData(vk_device(), cache, &size, data.data()) != VK_SUCCESS) {
    g_cache_dirty = true;
    return;
  }
  const std::string tmp = g_path + ".tmp";
  std::FILE* f = plat::fopen_utf8(tmp, "wb");
  if (!f) {
    g_cache_dirty = true;
    return;
  }
  const bool written = std::fwrite(data.data(), 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  // The rename replaces the old file in one step, so a reader finds the old or the new.
  if (!written || !closed || std::rename(tmp.c_str(), g_path.c_str()) != 0) {
    // The partial temporary is removed so a failed save leaves only the previous file.
    std::remove(tmp.c_str());
    g_cache_dirty = true;
    return;
  }
  g_saved_size = size;
  g_unsaved_pipelines = 0;
  log("nvn/vk: pipeline cache saved (%zu bytes)%s", size, at_shutdown ? " at shutdown" : "");
}

// The task clears g_cache_saving when it is done, which admits the next save. Callers set the flag
// with exchange before queueing.
void queue_background_save() {
  background_write([] {
    write_pipeline_cache(false);
    g_cache_saving = false;
  });
}

void save_pipeline_cache_at_exit() {
  if (!g_cache.load(std::memory_order_acquire) || !g_cache_dirty) return;
  wait_background_writes();
  write_pipeline_cache(true);
}

}  // namespace

VkPipelineCache pipeline_cache() {
  if (g_tried) return g_cache.load(std::memory_order_acquire);
  g_tried = true;
  // A value beginning with '0' turns the cache off and leaves g_path empty.
  if (plat::env("NX_PIPELINE_CACHE").value_or("")[0] == '0') return VK_NULL_HANDLE;
  VkPhysicalDeviceProperties props{};
  vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
  char name[64];
  // The name carries a gpl_ prefix under library dynamic state plus the vendor and device IDs in
  // hex. Each mode and each GPU therefore gets its own file.
  std::snprintf(name, sizeof name, "/pipelines_%s%04x_%04x.bin", gpl_dynamic_state() ? "gpl_" : "",
                props.vendorID, props.deviceID);
  g_path = plat::data_root() + name;
  std::string data, error;
  // Far above any real cache; anything else starts empty, as a stale cache does.
  constexpr u64 kMaxCacheBytes = 512ull << 20;
  // Only a refused read is logged. Any result leaves data either filled or empty, and empty data
  // creates an empty cache.
  if (plat::read_small_file(g_path, kMaxCacheBytes, data, error) == plat::SmallRead::refused)
    log("nvn/vk: can't read the pipeline cache %s (%s); starting empty", g_path.c_str(), error.c_str());
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  info.initialDataSize = data.size();
  info.pInitialData = data.empty() ? nullptr : data.data();
  VkPipelineCache cache = VK_NULL_HANDLE;
  u64 accepted = data.size();
  if (vk::p_vkCreatePipelineCache(vk_device(), &info, nullptr, &cache) != VK_SUCCESS) {
    // Stale or foreign data: start empty; the next save overwrites the file.
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    accepted = 0;
    if (vk::p_vkCreatePipelineCache(vk_device(), &info, nullptr, &cache) != VK_SUCCESS) cache = VK_NULL_HANDLE;
  }
  // After a rejected load this is 0, so the first save writes whatever the cache holds. After an
  // accepted load, saving waits until the cache outgrows the file.
  g_saved_size = accepted;
  g_cache.store(cache, std::memory_order_release);
  // g_tried ensures this handler is registered at most once.
  std::atexit(save_pipeline_cache_at_exit);
  log("nvn/vk: pipeline cache %s (%zu bytes loaded)", g_path.c_str(), static_cast<size_t>(accepted));
  return cache;
}

std::string pipeline_cache_path() { return g_cache.load(std::memory_order_acquire) ? g_path : ""; }

void note_pipeline_cache_changed() { g_cache_dirty = true; }

void pipeline_cache_save(bool now) {
  if (!g_cache.load(std::memory_order_acquire) || !g_cache_dirty) return;
  if (now) {
    wait_background_writes();
    write_pipeline_cache(true);
    return;
  }
  // exchange returns true when a background save is already pending, so at most one is queued.
  if (g_cache_saving.exchange(true)) return;
  queue_background_save();
}

void note_pipeline_created(u64 ns) {
  g_cache_dirty = true;
  ++g_unsaved_pipelines;
  g_pipelines.fetch_add(1, std::memory_order_relaxed);
  g_pipeline_ns.fetch_add(ns, std::memory_order_relaxed);
  // Frame-timing counters 0 and 1 get the same count and time.
  ft::g_counter[0].fetch_add(1, std::memory_order_relaxed);
  ft::g_counter[1].fetch_add(ns, std::memory_order_relaxed);
}

void note_astc_decoded(u64 ns) {
  g_astc.fetch_add(1, std::memory_order_relaxed);
  g_astc_ns.fetch_add(ns, std::memory_order_relaxed);
  ft::g_counter[3].fetch_add(1, std::memory_order_relaxed);
  ft::g_counter[4].fetch_add(ns, std::memory_order_relaxed);
}

u64 astc_decoded_count() { return g_astc.load(std::memory_order_relaxed); }
u64 astc_decoded_ns() { return g_astc_ns.load(std::memory_order_relaxed); }
u64 pipelines_created() { return g_pipelines.load(std::memory_order_relaxed); }
u64 pipelines_created_ns() { return g_pipeline_ns.load(std::memory_order_relaxed); }

void creation_log(u64 frames) {
  const u64 pipelines = g_pipelines, astc = g_astc;
  // The report is written only when something happened, but the counters are reset on every call.
  if (pipelines || astc || g_pipelines_skipped)
    log("nvn/vk: created over %llu frames: %llu pipelines (%.1f ms), %llu ASTC textures decoded (%.1f ms), "
        "%llu draws skipped while compiling",
        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(pipelines),
        g_pipeline_ns / 1e6, static_cast<unsigned long long>(astc), g_astc_ns / 1e6,
        static_cast<unsigned long long>(g_pipelines_skipped));
  gpl_log();
  g_pipelines_skipped = 0;
  g_astc = 0;
  g_astc_ns = 0;
  g_pipelines = 0;
  g_pipeline_ns = 0;
  // Recipe saving and the threshold-gated cache save run on every tenth call only. Example: calls
  // 10, 20 and 30 reach them.
  if (++g_windows % 10 != 0) return;
  save_pipeline_keys(false);
  if (g_unsaved_pipelines >= 16 && g_cache.load(std::memory_order_acquire) && g_cache_dirty &&
      !g_cache_saving.exchange(true))
    queue_background_save();
}

}  // namespace nx::nvn
