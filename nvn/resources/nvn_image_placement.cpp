/*
 * Gets device memory for new images: device-local types first, then shared ones, under an optional
 * byte budget from NX_VRAM_IMAGE_BUDGET_GB that counts only dedicated (non-shared) live bytes.
 * place_image_memory tries the device-local list. On out-of-memory it empties the reuse cache and
 * retries only if that freed something, then spills to shared memory. A final failure stamps the
 * texture with the current free count and frame, and image_backing_off reads those stamps to skip
 * the texture until memory is freed or 120 frames pass.
 */
#include "nvn/resources/nvn_image_placement.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/image_memory.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr u64 kBackOffFrames = 120;

u64 dedicated_live() {
  const ImageMemoryStats s = gpu_image_memory_stats();
  // Live bytes not in shared memory, clamped at 0 so a shared count above the total cannot wrap.
  return s.live_bytes > s.shared_live_bytes ? s.live_bytes - s.shared_live_bytes : 0;
}

// The budget leaves no room for `size` more dedicated bytes.
bool over_budget(u64 budget, u64 size) { return budget && (budget < size || dedicated_live() > budget - size); }

}  // namespace

u64 simulated_image_memory_budget() {
  static const u64 budget = [] {
    auto v = plat::env("NX_VRAM_IMAGE_BUDGET_GB");
    if (!v || v->empty()) return u64(0);
    char* end = nullptr;
    const double gb = std::strtod(v->c_str(), &end);
    // Rejects text with no number, zero, negatives, NaN (which fails gb > 0) and anything above
    // 1024; "1.5" gives 1.5 * 2^30 = 1610612736 bytes.
    if (end == v->c_str() || !(gb > 0.0) || gb > 1024.0) return u64(0);
    return u64(gb * kGiB);
  }();
  return budget;
}

bool image_backing_off(Texture& t) {
  if (!t.alloc_failed) return false;
  // Holds while no image memory has been freed since the failure and fewer than 120 frames have
  // passed: a failure at frame 1000 blocks through frame 1119 and is cleared at 1120, or earlier
  // on any free.
  if (t.alloc_failed_frees == gpu_image_memory_stats().frees &&
      g_frame.load(std::memory_order_relaxed) - t.alloc_failed_frame < kBackOffFrames)
    return true;
  t.alloc_failed = 0;
  return false;
}

bool place_image_memory(GpuImage& image, const VkMemoryRequirements& req, Texture& texture) {
  static const bool allow_shared_fallback = [] {
    auto v = plat::env("NX_NO_SHARED_VRAM_FALLBACK");
    return !(v && !v->empty() && (*v)[0] == '1');
  }();
  static bool logged = false;
  static u64 spilled = 0;
  static u64 alloc_failures = 0;

  VkDevice device = vk_device();
  const u64 size = req.size;
  const VkPhysicalDeviceMemoryProperties& props = *vk_memory_properties();
  std::vector<u32> device_list, shared_list;
  // Pass 0 takes non-host-visible types and pass 1 host-visible ones, so each list tries the
  // non-host-visible types first; lazily allocated types are never used, and only the 32 bits of
  // memoryTypeBits are checked.
  for (int pass = 0; pass < 2; ++pass) {
    for (u32 i = 0; i < props.memoryTypeCount && i < 32; ++i) {
      if (!(req.memoryTypeBits & (1u << i))) continue;
      const VkMemoryPropertyFlags f = props.memoryTypes[i].propertyFlags;
      if (f & VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT) continue;
      if (bool(f & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != (pass == 1)) continue;
      if (f & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)
        device_list.push_back(i);
      else if (allow_shared_fallback)
        shared_list.push_back(i);
    }
  }
  // With no candidate in either list, one device-local type from memory_type is still tried.
  if (device_list.empty() && shared_list.empty())
    device_list.push_back(memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));

  VkResult last = VK_ERROR_INITIALIZATION_FAILED;
  u32 chosen = 0;
  auto attempt = [&](const std::vector<u32>& list) {
    for (u32 type : list) {
      VkMemoryAllocateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
      info.allocationSize = size;
      info.memoryTypeIndex = type;
      VkDeviceMemory memory = VK_NULL_HANDLE;
      last = p_vkAllocateMemory(device, &info, nullptr, &memory);
      if (last == VK_SUCCESS) {
        image.memory = memory;
        chosen = type;
        return true;
      }
      if (last == VK_ERROR_DEVICE_LOST) gpu_hung("vkAllocateMemory");
      image.memory = VK_NULL_HANDLE;
    }
    return false;
  };

  const u64 budget = simulated_image_memory_budget();
  if (budget && !logged) {
    logged = true;
    log("nvn/vk: NX_VRAM_IMAGE_BUDGET_GB simulates %.2f GiB for NVN dedicated image allocations",
        double(budget) / kGiB);
  }
  bool simulated = false;
  bool placed = false;
  if (over_budget(budget, size)) {
    last = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    simulated = true;
  } else {
    placed = attempt(device_list);
  }
  // Reached on a real or a simulated out-of-memory; other errors go straight to the shared
  // fallback.
  if (!placed && last == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
    const u64 frees_before = gpu_image_memory_stats().frees;
    reclaim_reusable_images_now();
    if (over_budget(budget, size)) {
      simulated = true;
    } else {
      simulated = false;
      // Retries only when the reclaim actually freed images, since otherwise the same allocation
      // would fail again.
      if (gpu_image_memory_stats().frees > frees_before) placed = attempt(device_list);
    }
  }
  if (!placed && !shared_list.empty()) {
    const u64 shared_before = gpu_image_memory_stats().shared_live_bytes;
    placed = attempt(shared_list);
    if (placed) {
      image.shared_memory = 1;
      spilled += 1;
      // Logs the first 8 spills and then every 256th.
      if (spilled <= 8 || spilled % 256 == 0)
        log("nvn/vk: dedicated VRAM full; spilled %ux%u image (%.2f MiB) to shared GPU memory (type %u, shared live "
            "%.2f GiB)",
            image.width, image.height, double(size) / kMiB, chosen, double(shared_before + size) / kGiB);
    }
  }
  if (placed) {
    texture.alloc_failed = 0;
    return true;
  }
  const ImageMemoryStats s = gpu_image_memory_stats();
  alloc_failures += 1;
  // Every failure is logged under NX_TRACE_VRAM or a simulated cap; otherwise only the first 8 and
  // every 256th.
  if (plat::env("NX_TRACE_VRAM") || simulated || alloc_failures <= 8 || alloc_failures % 256 == 0)
    log("nvn/vk: image memory allocation failed (%d)%s: %ux%u request %.2f MiB, live %.2f GiB (%.2f GiB shared), "
        "%llu images",
        int(last), simulated ? " (simulated cap)" : "", image.width, image.height, double(size) / kMiB,
        double(s.live_bytes) / kGiB, double(s.shared_live_bytes) / kGiB, (unsigned long long)s.live_count);
  // The image has no memory bound, so it is destroyed here rather than left half-made.
  p_vkDestroyImage(device, image.image, nullptr);
  image.image = VK_NULL_HANDLE;
  texture.alloc_failed = 1;
  // These stamps are what image_backing_off compares against later.
  texture.alloc_failed_frees = s.frees;
  texture.alloc_failed_frame = g_frame.load(std::memory_order_relaxed);
  return false;
}

}  // namespace nx::nvn
