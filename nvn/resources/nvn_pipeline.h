// Graphics pipelines of guest draws: the pipeline key, its normalised byte key and hash,
// the asynchronous compile record and the pipeline lookup.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_state_records.h"
#include "runtime/types.h"

namespace nx::nvn {

struct ShaderInfo;
struct ProgramLayout;
struct PipelineBuild;

// The whole recipe of a graphics pipeline. Its bytes are also the recipes file's records,
// so the layout is fixed and every byte not set is zero.
struct PipelineKey {
  const ShaderInfo* vs;
  const ShaderInfo* fs;
  u32 topology;  // NVN draw primitive
  VertexAttrib attribs[16];
  VertexStream streams[16];
  u32 attrib_count;
  u32 stream_count;
  BlendTarget blend[8];
  ColorStateInfo color;
  u8 channel_mask[8];  // bit 0 red, 1 green, 2 blue, 3 alpha
  DepthStencilInfo depth_stencil;
  PolygonInfo polygon;
  u32 color_formats[8];  // VkFormat
  u32 color_count;
  u32 depth_format;  // VkFormat, 0 none
  u32 depth_clamp;
  u32 ufloat_mask;  // bit i: attachment i emulates R11G11B10
  u32 alpha_to_coverage;
  float x_scale;  // 0 or negative: no ultrawide scaling
  float x_offset;
};
static_assert(sizeof(PipelineKey) == 712);
static_assert(offsetof(PipelineKey, topology) == 16 && offsetof(PipelineKey, attribs) == 20);
static_assert(offsetof(PipelineKey, streams) == 212 && offsetof(PipelineKey, attrib_count) == 340);
static_assert(offsetof(PipelineKey, stream_count) == 344 && offsetof(PipelineKey, blend) == 348);
static_assert(offsetof(PipelineKey, color) == 572 && offsetof(PipelineKey, channel_mask) == 588);
static_assert(offsetof(PipelineKey, depth_stencil) == 596 && offsetof(PipelineKey, polygon) == 636);
static_assert(offsetof(PipelineKey, color_formats) == 652 && offsetof(PipelineKey, color_count) == 684);
static_assert(offsetof(PipelineKey, depth_format) == 688 && offsetof(PipelineKey, depth_clamp) == 692);
static_assert(offsetof(PipelineKey, ufloat_mask) == 696 && offsetof(PipelineKey, alpha_to_coverage) == 700);
static_assert(offsetof(PipelineKey, x_scale) == 704 && offsetof(PipelineKey, x_offset) == 708);

// A fixed-size byte string compared with memcmp.
template <size_t N>
struct ByteKey {
  static_assert(N % 8 == 0);
  u8 bytes[N];
  bool operator==(const ByteKey& other) const { return std::memcmp(bytes, other.bytes, N) == 0; }
};

struct ByteKeyHash {
  template <size_t N>
  size_t operator()(const ByteKey<N>& key) const {
    constexpr u64 k = 0x9E3779B97F4A7C15ull;
    auto word = [&](size_t at) {
      u64 w;
      std::memcpy(&w, key.bytes + at, 8);
      return w;
    };
    auto mix = [](u64 x) {
      const u64 y = x * k;
      return y ^ (y >> 32);
    };
    u64 lane[4] = {N, 1, 2, 3};
    size_t at = 0;
    for (; at + 32 <= N; at += 32)
      for (int i = 0; i < 4; ++i) lane[i] = mix(lane[i] ^ word(at + 8 * i));
    u64 h = (lane[0] ^ lane[1]) * k;
    h = (h ^ (h >> 32) ^ lane[2]) * k;
    h = (h ^ (h >> 32) ^ lane[3]) * k;
    for (; at < N; at += 8) h = (h ^ (h >> 32) ^ word(at)) * k;
    return h ^ (h >> 32);
  }
};

// The normalised key: shader keys instead of pointers, the state after the pointers, and
// the integer-texture generations. With library dynamic state on, the state set by
// dynamic commands is zero in `normalised` and in the result.
ByteKey<752> byte_key(const PipelineKey& key, PipelineKey& normalised);
// Whether `key`'s state normalises to a byte key's 696 state bytes (`state`, its bytes
// 48 on), compared in place without building the key.
bool state_makes(const PipelineKey& key, const u8* state);

// A graphics pipeline compiling on the pool.
struct AsyncPipeline {
  std::shared_ptr<PipelineBuild> build;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  VkResult result = VK_NOT_READY;
  VkPipeline pipeline = VK_NULL_HANDLE;
  u64 ns = 0;
  // Set with `done`, stored with release: a reader that loads it with acquire sees the
  // pipeline, result and time without the mutex.
  std::atomic<bool> ready{false};

  void wait();
};

// The pipeline for `key` with `layout`; null when the key is unusable, its creation
// failed (now or before), or it is still compiling and `may_skip` is set. GPU lock held.
VkPipeline graphics_pipeline(const PipelineKey& key, const ProgramLayout& layout, bool may_skip);
// Advanced whenever a key's pipeline changes (made, or its optimised one taken in): a
// pipeline kept from an earlier lookup is current only while this stays the same.
inline u64 g_pipeline_changes = 0;
// Whether the last pipeline graphics_pipeline answered is its key's last: no optimised
// one is still to replace it.
inline bool g_last_pipeline_final = false;
// Destroys the replaced fast-linked pipelines the GPU has finished with.
void free_retired_pipelines();
// Called at the start of every guest submit.
void pipeline_begin_submit();

// Draws answered with no pipeline while it compiled, since the last creation report.
extern u64 g_pipelines_skipped;
extern u64 g_submit_serial;

}  // namespace nx::nvn
