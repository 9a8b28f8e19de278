/*
 * Keeps the Vulkan images behind textures alive until the GPU is done with them. Released render
 * targets park in a map keyed by ReuseKey, bounded in bytes and in age, and reuse_image takes them
 * back from it. Other released images and any evicted ones go to the grave, tagged with the serial
 * being recorded. free_retired_images ages the cache by one tick and destroys grave images and
 * staging buffers whose serial has completed, making the Vulkan calls after releasing
 * g_grave_lock. Memory counters are atomics updated on every allocation and free.
 */
#include "nvn/resources/image_memory.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_fsr.h"
#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/spin_lock.h"
#include "nvn/resources/compare_twin.h"
#include "nvn/resources/device_buffer.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/image_key.h"
#include "nvn/resources/nvn_image_views.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

using ImageRef = std::shared_ptr<GpuImage>;

// clock is g_reuse_clock when parked. image is empty after reuse_image took it, and the entry then
// stays until it ages out.
struct Parked {
  u64 clock = 0;
  ImageRef image;
};
// Destroyed once serial has completed and no other owner remains.
struct Buried {
  u64 serial;
  ImageRef image;
};
// Buffer and memory are destroyed once serial has completed.
struct Staging {
  u64 serial;
  VkBuffer buffer;
  VkDeviceMemory memory;
};

// Guards the cache, its bytes, the clock, the reuse count, the grave and the staging
// list. No other lock is taken while it is held; Vulkan objects are destroyed outside.
SpinLock g_grave_lock;
std::map<ReuseKey, Parked> g_reusable;
// The entry last taken from or parked in: a target re-made finds its entry again
// without a walk. Reset to end() whenever an entry leaves.
std::map<ReuseKey, Parked>::iterator g_last_entry = g_reusable.end();
// Sum of memory_size over parked images, held to kReuseCacheBytes.
u64 g_reusable_bytes = 0;
// Advances once per free_retired_images call.
u64 g_reuse_clock = 0;
// Count of images handed back by reuse_image, logged every 3600 ticks.
u64 g_reused = 0;
std::vector<Buried> g_grave;
std::vector<Staging> g_staging;
// Drained to zero by staging_stats_take.
u64 g_staging_count = 0;
u64 g_staging_bytes = 0;

// Atomics, so allocation and free statistics need no lock.
std::atomic<u64> g_image_mem_live{0}, g_image_mem_live_count{0}, g_image_mem_allocations{0},
    g_image_mem_shared_live{0}, g_image_mem_shared_count{0}, g_image_mem_peak{0}, g_image_mem_frees{0};

constexpr double kMiB = 1024.0 * 1024.0;

u64 size_of(const ImageRef& image) { return image ? image->memory_size : 0; }
// Clamps at zero instead of wrapping when more is unparked than is counted.
void unpark_bytes(u64 n) { g_reusable_bytes = n > g_reusable_bytes ? 0 : g_reusable_bytes - n; }

// With g_grave_lock held.
void bury_locked(ImageRef image) {
  // A null reference is not buried, so callers may pass an emptied slot.
  if (image) g_grave.push_back({frame_recording_serial(), std::move(image)});
}

using Entry = std::map<ReuseKey, Parked>::iterator;

// With make, try_emplace adds an empty Parked for a new key and returns an existing entry
// unchanged. Any entry found or made becomes g_last_entry.
[[gnu::noinline]] Entry find_entry(const ReuseKey& key, bool make) {
  Entry it = make ? g_reusable.try_emplace(key).first : g_reusable.find(key);
  if (it != g_reusable.end()) g_last_entry = it;
  return it;
}
// With g_grave_lock held: the entry of `key`, made when `make`, else end() when none.
Entry entry(const ReuseKey& key, bool make) {
  // The same key as last time skips the tree walk. std::map iterators survive inserts, so only
  // erasure has to reset the cached one.
  if (g_last_entry != g_reusable.end() && g_last_entry->first == key) return g_last_entry;
  return find_entry(key, make);
}
Entry erase_entry(Entry it) {
  g_last_entry = g_reusable.end();
  return g_reusable.erase(it);
}
void clear_entries() {
  g_reusable.clear();
  g_last_entry = g_reusable.end();
}

// Moves the entries at or below `completed` to `done`; the others close up in order, in
// place, so the lock is not held across an allocation for them.
template <class T>
void take_completed(std::vector<T>& list, std::vector<T>& done, u64 completed) {
  // Stable in-place compaction. Example: serials [3,7,2,9] with completed 5 move 3 and 2 to done
  // and leave [7,9] in order.
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].serial <= completed)
      done.push_back(std::move(list[i]));
    else if (kept++ != i)
      list[kept - 1] = std::move(list[i]);
  }
  list.erase(list.begin() + std::ptrdiff_t(kept), list.end());
}

// On unless NX_IMAGE_REUSE starts with '0'; unset or empty means on.
bool reuse_on() {
  static const bool on = [] {
    auto v = plat::env("NX_IMAGE_REUSE");
    return !(v && !v->empty() && (*v)[0] == '0');
  }();
  return on;
}

void destroy(VkBuffer buffer, VkDeviceMemory memory) {
  if (buffer) p_vkDestroyBuffer(vk_device(), buffer, nullptr);
  if (memory) p_vkFreeMemory(vk_device(), memory, nullptr);
}

// Frees one image's Vulkan objects now.
void destroy_gpu_image(GpuImage& image) {
  if (!image.image) return;
  VkDevice device = vk_device();
  views_going();
  forget_image_views(image);
  fsr_forget_image(image.image);
  forget_compare_twin(image);
  forget_framebuffers(image.view);
  if (image.view) p_vkDestroyImageView(device, image.view, nullptr);
  p_vkDestroyImage(device, image.image, nullptr);
  if (image.memory) {
    p_vkFreeMemory(device, image.memory, nullptr);
    gpu_image_memory_freed(image.memory_size, image.shared_memory);
  }
  // Zeroed handles make a second call return at once.
  image.view = VK_NULL_HANDLE;
  image.image = VK_NULL_HANDLE;
  image.memory = VK_NULL_HANDLE;
  image.memory_size = 0;
  image.shared_memory = 0;
}

// Destroys the image when `ref` is its last owner, else only lets it go; the bytes
// destroyed.
u64 let_go(ImageRef& ref) {
  u64 freed = 0;
  // Only the last owner destroys. With use_count 2, for example, the image is left for its other
  // holder and 0 is returned.
  if (ref && ref->image && ref.use_count() == 1) {
    freed = ref->memory_size;
    destroy_gpu_image(*ref);
  }
  ref.reset();
  return freed;
}

}  // namespace

ImageMemoryStats gpu_image_memory_stats() {
  ImageMemoryStats s;
  s.live_bytes = g_image_mem_live.load();
  s.peak_bytes = g_image_mem_peak.load();
  s.live_count = g_image_mem_live_count.load();
  s.allocations = g_image_mem_allocations.load();
  s.frees = g_image_mem_frees.load();
  s.shared_live_bytes = g_image_mem_shared_live.load();
  s.shared_count = g_image_mem_shared_count.load();
  return s;
}

// live is the total after this add. The peak is raised by compare-exchange, which retries while
// another thread left it below live.
void gpu_image_memory_allocated(u64 bytes, bool shared) {
  const u64 live = g_image_mem_live.fetch_add(bytes) + bytes;
  g_image_mem_live_count.fetch_add(1);
  g_image_mem_allocations.fetch_add(1);
  if (shared) {
    g_image_mem_shared_live.fetch_add(bytes);
    g_image_mem_shared_count.fetch_add(1);
  }
  u64 peak = g_image_mem_peak.load();
  while (live > peak && !g_image_mem_peak.compare_exchange_weak(peak, live)) {
  }
}

void gpu_image_memory_freed(u64 bytes, bool shared) {
  g_image_mem_live.fetch_sub(bytes);
  g_image_mem_live_count.fetch_sub(1);
  g_image_mem_frees.fetch_add(1);
  if (shared) {
    g_image_mem_shared_live.fetch_sub(bytes);
    g_image_mem_shared_count.fetch_sub(1);
  }
}

std::shared_ptr<GpuImage> reuse_image(const Texture& texture) {
  if (!texture.data || !reuse_on()) return {};
  return reuse_image(texture, reuse_key(texture));
}

std::shared_ptr<GpuImage> reuse_image(const Texture& texture, const ReuseKey& key) {
  if (!texture.data || !reuse_on()) return {};
  std::lock_guard<SpinLock> lock(g_grave_lock);
  // Looked up without make, so a miss adds no entry.
  auto it = entry(key, false);
  if (it == g_reusable.end() || !it->second.image) return {};
  // The emptied entry is kept for the image's return; the clock drops it if none comes.
  ImageRef image = std::move(it->second.image);
  unpark_bytes(size_of(image));
  g_reused += 1;
  return image;
}

void release_texture_image(Texture& texture) {
  ImageRef image = texture.image.take_alone();
  if (!image) return;
  size_t evicted = 0;
  u64 evicted_bytes = 0;
  // Only a rendered image with a Vulkan image and guest storage is parked; anything else goes
  // straight to the grave.
  if (!(image->rendered && image->image && texture.data)) return bury_image(std::move(image));
  const ReuseKey key = reuse_key(texture);
  {
    std::lock_guard<SpinLock> lock(g_grave_lock);
    Parked& slot = entry(key, true)->second;
    // Each key parks at most one image; an older one under the same key is buried.
    if (slot.image) {
      unpark_bytes(size_of(slot.image));
      bury_locked(std::move(slot.image));
    }
    g_reusable_bytes += image->memory_size;
    // Parking stamps the current clock, so the image's age starts again.
    slot.clock = g_reuse_clock;
    slot.image = std::move(image);
    // Evicts the oldest clock, found by a linear walk, until the bytes fit. The image just parked
    // holds the newest clock, but it is still evicted when it alone is too large, e.g. a single
    // 300 MiB image.
    while (g_reusable_bytes > kReuseCacheBytes && !g_reusable.empty()) {
      auto oldest = g_reusable.begin();
      for (auto it = g_reusable.begin(); it != g_reusable.end(); ++it)
        if (it->second.clock < oldest->second.clock) oldest = it;
      const u64 n = size_of(oldest->second.image);
      unpark_bytes(n);
      evicted += 1;
      evicted_bytes += n;
      bury_locked(std::move(oldest->second.image));
      erase_entry(oldest);
    }
  }
  // Logged after the lock is released; the variable is read on each eviction.
  if (evicted && plat::env("NX_TRACE_VRAM"))
    log("nvn/vk: bounded released-image cache to 256 MiB; queued %zu older images (%.1f MiB) for safe freeing",
        evicted, double(evicted_bytes) / kMiB);
}

void bury_image(std::shared_ptr<GpuImage> image) {
  std::lock_guard<SpinLock> lock(g_grave_lock);
  bury_locked(std::move(image));
}

void free_retired_images(u64 completed) {
  std::vector<Buried> images;
  std::vector<Staging> staging;
  u64 reused_to_log = 0;
  {
    std::lock_guard<SpinLock> lock(g_grave_lock);
    // The clock advances before the age test. An entry parked at clock c is dropped on the tick
    // where c + 8 < now, which is tick c + 9.
    const u64 now = ++g_reuse_clock;
    for (auto it = g_reusable.begin(); it != g_reusable.end();) {
      if (it->second.clock + kReuseTicks < now) {
        unpark_bytes(size_of(it->second.image));
        bury_locked(std::move(it->second.image));
        it = erase_entry(it);
      } else {
        ++it;
      }
    }
    if (now % 3600 == 0 && g_reused) reused_to_log = g_reused;
    take_completed(g_grave, images, completed);
  }
  {
    std::lock_guard<SpinLock> lock(g_grave_lock);
    take_completed(g_staging, staging, completed);
  }
  if (reused_to_log) log("nvn/vk: %llu images reused", (unsigned long long)reused_to_log);
  // Vulkan frees run outside the lock. Staging buffers are destroyed outright; grave images only
  // when this was their last reference.
  for (const Staging& s : staging) destroy(s.buffer, s.memory);
  for (Buried& b : images) let_go(b.image);
}

u64 trim_reusable_image_cache() {
  u64 bytes = 0;
  size_t count = 0;
  {
    std::lock_guard<SpinLock> lock(g_grave_lock);
    for (auto& [key, parked] : g_reusable) {
      if (parked.image) {
        bytes += parked.image->memory_size;
        count += 1;
      }
      // Empty slots go through bury_locked too, which ignores null.
      bury_locked(std::move(parked.image));
    }
    clear_entries();
    g_reusable_bytes = 0;
  }
  if (count)
    log("nvn/vk: queued %zu released images (%.1f MiB) for safe freeing after an allocation failure", count,
        double(bytes) / kMiB);
  return bytes;
}

u64 reclaim_reusable_images_now() {
  // With async GPU work, waits for every frame and drains the grave first, so no submission still
  // uses the cached images destroyed below.
  if (async_gpu()) {
    frame_wait_all();
    free_retired_images(frame_completed());
  }
  std::vector<ImageRef> cached;
  {
    std::lock_guard<SpinLock> lock(g_grave_lock);
    for (auto& [key, parked] : g_reusable) cached.push_back(std::move(parked.image));
    clear_entries();
    g_reusable_bytes = 0;
  }
  u64 bytes = 0;
  size_t count = 0;
  for (ImageRef& image : cached) {
    // Counted only when this reference is the last, so count matches the images let_go destroys.
    const bool last = image && image->image && image.use_count() == 1;
    bytes += let_go(image);
    count += last;
  }
  if (count)
    log("nvn/vk: freed %zu cached released images (%.1f MiB) immediately on VRAM pressure", count,
        double(bytes) / kMiB);
  return bytes;
}

// The counters include requests that then fail.
Upload staging_upload(u64 size) {
  g_staging_count += 1;
  g_staging_bytes += size;
  VkDevice device = vk_device();
  if (!device || !size) return {};
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  // A map that fails or returns null destroys whatever part of the buffer was made.
  const bool ok =
      make_device_buffer(size, 0x1F3, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, buffer,
                         memory) &&
      p_vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS && mapped;
  if (!ok) {
    destroy(buffer, memory);
    return {};
  }
  std::lock_guard<SpinLock> lock(g_grave_lock);
  // free_retired_images destroys the buffer once this serial completes; freeing the memory also
  // ends its mapping.
  g_staging.push_back({frame_recording_serial(), buffer, memory});
  return Upload{buffer, 0, static_cast<u8*>(mapped)};
}

void staging_stats_take(u64& count, u64& bytes) {
  count = g_staging_count;
  bytes = g_staging_bytes;
  g_staging_count = 0;
  g_staging_bytes = 0;
}

u64 reusable_image_bytes() {
  std::lock_guard<SpinLock> lock(g_grave_lock);
  return g_reusable_bytes;
}

u64 grave_image_count() {
  std::lock_guard<SpinLock> lock(g_grave_lock);
  return g_grave.size();
}

}  // namespace nx::nvn
