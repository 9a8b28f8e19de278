// Lifetime of the Vulkan images behind guest textures: their memory statistics, the
// cache of released render targets kept for reuse, and the grave and staging lists
// that free Vulkan objects once the submission that could still use them completed.
#pragma once
#include <memory>

#include "nvn/device/nvn_upload.h"
#include "nvn/resources/image_key.h"
#include "runtime/types.h"

namespace nx::nvn {

struct GpuImage;
class Texture;

struct ImageMemoryStats {
  u64 live_bytes = 0;
  u64 peak_bytes = 0;
  u64 live_count = 0;
  u64 allocations = 0;
  u64 frees = 0;
  u64 shared_live_bytes = 0;  // placed in shared system memory
  u64 shared_count = 0;
};

// The cache holds at most this many bytes of image memory, each image at most this
// many ticks of free_retired_images.
constexpr u64 kReuseCacheBytes = 256ull << 20;
constexpr u64 kReuseTicks = 8;

ImageMemoryStats gpu_image_memory_stats();
void gpu_image_memory_allocated(u64 bytes, bool shared);
void gpu_image_memory_freed(u64 bytes, bool shared);

// The cached image released under the texture's reuse key (taken out of the cache),
// or empty. Empty at once for a texture without storage or with NX_IMAGE_REUSE=0.
std::shared_ptr<GpuImage> reuse_image(const Texture& texture);
// The same with the texture's reuse key already made.
std::shared_ptr<GpuImage> reuse_image(const Texture& texture, const ReuseKey& key);
// Hands the texture's image to the reuse cache (a rendered image over guest storage)
// or to the grave. As the texture dies: no other thread reaches it any more.
void release_texture_image(Texture& texture);
// Hands one image reference to the grave at the serial being recorded.
void bury_image(std::shared_ptr<GpuImage> image);

// Ages the reuse cache by one tick and frees the grave and staging entries at or
// below the completed serial. Recording thread.
void free_retired_images(u64 completed);
// Queues every cached released image for freeing once the GPU is done with it;
// returns the bytes queued. Any thread.
u64 trim_reusable_image_cache();
// Waits for the submissions in flight and frees every cached image no texture holds;
// returns the bytes freed. Recording thread.
u64 reclaim_reusable_images_now();

// A host buffer of its own for one upload too large for the upload buffer, with the
// upload buffer's usages, freed once the submission being recorded has completed;
// an empty Upload when it cannot be made.
Upload staging_upload(u64 size);
// Staging buffers and bytes asked for since the last call.
void staging_stats_take(u64& count, u64& bytes);

// Bytes of image memory in the reuse cache, and images waiting in the grave.
u64 reusable_image_bytes();
u64 grave_image_count();

}  // namespace nx::nvn
