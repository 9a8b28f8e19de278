// Guest swapchains: the host swapchain is made on the bridge surface's host surface with
// the guest's request adapted to it. More than three host images, or an extent the
// surface cannot take, hide it behind three images of the bridge's own that the present
// copies over; such a swapchain re-makes its host swapchain by itself whenever the host
// reports it out of date or the window changed, so the guest never sees those errors.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "nvn/device/nvn_swapchain.h"
#include "platform/os/plat.h"
#include "platform/os/vulkan_loader.h"
#include "platform/os/window/game_window.h"
#include "platform/os/window/window_size.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "vk/vk_bridge.h"
#include "vk/vk_gen.h"
#include "vk/vk_swapchain.h"
#include "vk/vk_wrap.h"

namespace nx::vk {

// acquire() adds to this the time each acquire spends after waiting out a minimised window.
std::atomic<u64> g_wait_acquire_ns{0};

namespace {

// Guards both maps; never held across a host call.
std::mutex g_lock;
// shared_ptr values let a caller that got a record from find_swapchain keep using it after a
// destroy erases it.
std::unordered_map<u64, std::shared_ptr<SwapchainInfo>> g_swapchains;
// Filled by w_vkGetDeviceQueue through note_queue. The present looks queues up here to find their
// device and family.
std::unordered_map<VkQueue, QueueInfo> g_queues;

// acquire_virtual counts failed re-makes and failed host acquires together against this limit. At
// most 50 re-makes with 100 ms sleeps means roughly five seconds or more before it gives up.
constexpr u32 kMaxTries = 50;
constexpr std::int64_t kMinimisedSleep = 50'000'000;
constexpr std::int64_t kRemakeSleep = 100'000'000;

template <typename T>
T handle(u64 v) {
  return reinterpret_cast<T>(v);
}

// Returns a zero-filled struct when there is no physical device or no query function.
VkSurfaceCapabilitiesKHR capabilities(VkSurfaceKHR surface) {
  VkSurfaceCapabilitiesKHR caps{};
  if (p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR && bridge::physical())
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(bridge::physical(), surface, &caps);
  return caps;
}

// Makes a create info acceptable to the host surface it names; the extent is clamped to
// the surface's range (the host rejects any other).
void adapt_to_surface(VkSwapchainCreateInfoKHR& info) {
  if (!bridge::physical()) return;
  const VkSurfaceCapabilitiesKHR caps = capabilities(info.surface);
  // Transfer usage is added wherever the surface supports it. A virtual swapchain's present copies
  // into the host images and needs TRANSFER_DST.
  info.imageUsage |= caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  // An unsupported alpha mode becomes the first supported one, trying opaque first. If none is
  // supported, the guest's value is kept.
  if (!(caps.supportedCompositeAlpha & info.compositeAlpha)) {
    for (VkCompositeAlphaFlagBitsKHR a :
         {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
          VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR})
      if (caps.supportedCompositeAlpha & a) {
        info.compositeAlpha = a;
        break;
      }
  }
  if (!(caps.supportedTransforms & info.preTransform)) info.preTransform = caps.currentTransform;
  // For example, with a surface minimum of 3 and maximum of 8, a request for 2 becomes 3 and a
  // request for 10 becomes 8. A maximum of 0 means no upper limit.
  info.minImageCount = std::max(info.minImageCount, caps.minImageCount);
  if (caps.maxImageCount != 0) info.minImageCount = std::min(info.minImageCount, caps.maxImageCount);
  info.imageExtent = nvn::clamp_extent(info.imageExtent, caps);
  u32 count = 0;
  std::vector<VkPresentModeKHR> modes;
  // The usual two-call enumeration. The resize at 481 keeps only as many modes as the second call
  // wrote.
  if (p_vkGetPhysicalDeviceSurfacePresentModesKHR) {
    p_vkGetPhysicalDeviceSurfacePresentModesKHR(bridge::physical(), info.surface, &count, nullptr);
    modes.resize(count);
    p_vkGetPhysicalDeviceSurfacePresentModesKHR(bridge::physical(), info.surface, &count, modes.data());
    modes.resize(std::min<std::size_t>(count, modes.size()));
  }
  // FIFO is the fallback because Vulkan requires every surface to support it. When the query
  // function is absent the list is empty, so FIFO is always chosen.
  if (std::find(modes.begin(), modes.end(), info.presentMode) == modes.end()) info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
}

// Same two-call pattern as the present modes. The host may write fewer images the second time.
std::vector<VkImage> host_images_of(VkDevice device, VkSwapchainKHR swapchain) {
  u32 count = 0;
  p_vkGetSwapchainImagesKHR(device, swapchain, &count, nullptr);
  std::vector<VkImage> images(count);
  p_vkGetSwapchainImagesKHR(device, swapchain, &count, images.data());
  images.resize(std::min<std::size_t>(count, images.size()));
  return images;
}

// One semaphore per host image, replacing the vector's contents. Callers destroy the old set first
// with destroy_ready.
void make_ready(SwapchainInfo& s) {
  VkSemaphoreCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  s.ready.assign(s.host_images.size(), VK_NULL_HANDLE);
  for (VkSemaphore& r : s.ready) p_vkCreateSemaphore(s.device, &info, nullptr, &r);
}

void destroy_ready(SwapchainInfo& s) {
  for (VkSemaphore r : s.ready)
    if (r) p_vkDestroySemaphore(s.device, r, nullptr);
  s.ready.clear();
}

// The lowest memory type `bits` allows, DEVICE_LOCAL ones first; VK_MAX_MEMORY_TYPES for none.
u32 image_memory_type(u32 bits) {
  VkPhysicalDeviceMemoryProperties props{};
  p_vkGetPhysicalDeviceMemoryProperties(bridge::physical(), &props);
  u32 any = VK_MAX_MEMORY_TYPES;
  for (u32 i = 0; i < props.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
    if (!(bits & (1u << i))) continue;
    if (props.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) return i;
    if (any == VK_MAX_MEMORY_TYPES) any = i;
  }
  return any;
}

// Surfaces of this kind want the picture turned by the application.
bool pre_rotated() { return std::string(plat::vulkan_surface_extension()) == "VK_KHR_android_surface"; }

// Every failure in make_virtual ends here, with no partial fallback.
[[noreturn]] void no_virtual(std::size_t host_count) {
  fatal("swapchain has %u images, the game handles %u, and no virtual swapchain could be made", unsigned(host_count),
        kGuestImages);
}

// Hides the host swapchain behind kGuestImages images of the bridge's own, made at the guest's
// extent, format and layer count. Requires TRANSFER_DST in the guest's usage and a physical
// device. The ready semaphores are indexed by host image.
void make_virtual(SwapchainInfo& s) {
  if (!(s.info.imageUsage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) || !bridge::physical()) no_virtual(s.host_images.size());
  s.is_virtual = true;
  s.images.assign(kGuestImages, VK_NULL_HANDLE);
  s.memory.assign(kGuestImages, VK_NULL_HANDLE);
  s.host_index.assign(kGuestImages, 0);
  s.held.assign(kGuestImages, kFree);
  for (u32 i = 0; i < kGuestImages; ++i) {
    VkImageCreateInfo image{};
    image.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    image.imageType = VK_IMAGE_TYPE_2D;
    image.format = s.format;
    image.extent = {s.extent.width, s.extent.height, 1};
    image.mipLevels = 1;
    image.arrayLayers = s.layers;
    image.samples = VK_SAMPLE_COUNT_1_BIT;
    image.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The images need TRANSFER_SRC as the copy source and SAMPLED for the present pass.
    image.usage = s.info.imageUsage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s.device, &image, nullptr, &s.images[i]) != VK_SUCCESS) no_virtual(s.host_images.size());
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s.device, s.images[i], &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = image_memory_type(req.memoryTypeBits);
    if (alloc.memoryTypeIndex == VK_MAX_MEMORY_TYPES ||
        p_vkAllocateMemory(s.device, &alloc, nullptr, &s.memory[i]) != VK_SUCCESS)
      no_virtual(s.host_images.size());
    p_vkBindImageMemory(s.device, s.images[i], s.memory[i], 0);
  }
  make_ready(s);
  log("vk: %u host swapchain images, the game sees %u (copied on present)", unsigned(s.host_images.size()),
      kGuestImages);
  // Only pre-rotated surfaces try the present pass. Any other surface keeps the plain copy.
  if (!pre_rotated()) return;
  unsigned w = 0, h = 0;
  plat::screen_size(w, h);
  // For example, a 2400x1080 screen with a 1280x720 guest extent gives true, which is passed as
  // init's linear flag.
  const bool scaled = w != s.extent.width || h != s.extent.height;
  if (s.pass.init(s.device, s.format, s.images, scaled)) {
    s.pass_enabled = true;
    // The host swapchain is made again at the window's size and turned, and the pass gets its
    // targets. Its result is not checked: a failure leaves stale set, and the next acquire
    // retries.
    remake(s);
  } else {
    s.pass.destroy();
    log("vk: present pass not available, copying");
  }
}

// x0 is the device, x1 the guest's create info and x3 where the handle goes. The guest's request
// is adapted to the host surface, and the guest gets a bridge handle.
void w_vkCreateSwapchainKHR(CPU& c) {
  if (!wrap::offered_by_name(c, "vkCreateSwapchainKHR", wrap::Absent::kResult)) return;
  const VkDevice device = handle<VkDevice>(c.x[0]);
  if (!c.x[1] || !c.x[3]) {
    log("vkCreateSwapchainKHR: no create info or no place for the swapchain");
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  VkSwapchainCreateInfoKHR info;
  // The guest's struct is copied so it can be edited. Its pNext chain is dropped at 592 and is not
  // passed to the host.
  std::memcpy(&info, reinterpret_cast<const void*>(c.x[1]), sizeof info);
  const u64 guest_surface = reinterpret_cast<u64>(info.surface);
  const VkExtent2D asked = info.imageExtent;
  // A bridge surface whose host surface could not be made gives 0 here, which is reported as gone.
  info.surface = handle<VkSurfaceKHR>(bridge::host_surface(guest_surface));
  if (bridge::is_bridge_handle(guest_surface) && !info.surface)
    return wrap::gone(c, "vkCreateSwapchainKHR", wrap::Object::kSurface, wrap::Absent::kResult);
  info.pNext = nullptr;
  const u64 old_handle = reinterpret_cast<u64>(info.oldSwapchain);
  // A live bridge swapchain given as the old one is replaced by its host swapchain, which may be
  // null. A destroyed one is reported, and creation goes on without an old swapchain.
  if (auto old = find_swapchain(old_handle)) {
    info.oldSwapchain = old->host;
  } else if (bridge::is_bridge_handle(old_handle)) {
    wrap::gone(c, "vkCreateSwapchainKHR", wrap::Object::kOldSwapchain, wrap::Absent::kResult);
    info.oldSwapchain = VK_NULL_HANDLE;
  }
  std::vector<u32> families;
  // The family list is copied into the record, so remake() can reuse it after the guest's memory
  // has changed. More than 64 families is refused.
  if (info.imageSharingMode == VK_SHARING_MODE_CONCURRENT && info.pQueueFamilyIndices) {
    if (info.queueFamilyIndexCount > 64) {
      log("vkCreateSwapchainKHR: %u queue families", info.queueFamilyIndexCount);
      c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
      return;
    }
    families.assign(info.pQueueFamilyIndices, info.pQueueFamilyIndices + info.queueFamilyIndexCount);
    info.pQueueFamilyIndices = families.data();
  }
  adapt_to_surface(info);
  VkSwapchainKHR host = VK_NULL_HANDLE;
  VkResult r = p_vkCreateSwapchainKHR(device, &info, nullptr, &host);
  log("vkCreateSwapchainKHR %ux%u format %d, %u images, present mode %d -> %d", asked.width, asked.height,
      int(info.imageFormat), info.minImageCount, int(info.presentMode), int(r));
  if (r != VK_SUCCESS) {
    c.x[0] = u32(r);
    return;
  }
  auto s = std::make_shared<SwapchainInfo>();
  s->device = device;
  s->format = info.imageFormat;
  s->extent = asked;
  s->host_extent = info.imageExtent;
  s->layers = std::max(1u, info.imageArrayLayers);
  s->host = host;
  s->surface = guest_surface;
  s->queue_families = std::move(families);
  s->info = info;
  // Re-pointed at the record's own vector, because families was moved into it.
  s->info.pQueueFamilyIndices = s->queue_families.empty() ? nullptr : s->queue_families.data();
  s->generation = plat::window_generation();
  s->host_images = host_images_of(device, host);
  s->images = s->host_images;
  // For example, if the guest asks for 1280x720 and the surface clamps that to 1920x1080, the
  // swapchain goes virtual.
  const bool differs = asked.width != info.imageExtent.width || asked.height != info.imageExtent.height;
  if (s->host_images.size() > kGuestImages || differs || pre_rotated()) make_virtual(*s);
  // The handle is published only after the record is complete.
  const u64 h = bridge::new_handle();
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_swapchains[h] = std::move(s);
  }
  *reinterpret_cast<u64*>(c.x[3]) = h;
  c.x[0] = VK_SUCCESS;
}

// Non-virtual swapchains fetch their host images again on each call so that the list matches the
// current host swapchain.
void w_vkGetSwapchainImagesKHR(CPU& c) {
  if (!wrap::offered_by_name(c, "vkGetSwapchainImagesKHR", wrap::Absent::kResult)) return;
  auto s = find_swapchain(c.x[1]);
  if (!s) {
    if (bridge::is_bridge_handle(c.x[1]))
      return wrap::gone(c, "vkGetSwapchainImagesKHR", wrap::Object::kSwapchain, wrap::Absent::kResult);
    c.x[0] = u32(p_vkGetSwapchainImagesKHR(handle<VkDevice>(c.x[0]), handle<VkSwapchainKHR>(c.x[1]),
                                           reinterpret_cast<u32*>(c.x[2]), reinterpret_cast<VkImage*>(c.x[3])));
    return;
  }
  if (!s->is_virtual && s->host) {
    s->host_images = host_images_of(s->device, s->host);
    s->images = s->host_images;
  }
  auto* count = reinterpret_cast<u32*>(c.x[2]);
  if (!count) {
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  // A null array asks for the count only. Otherwise at most *count images are copied: with room
  // for 2 of 3 images, 2 are copied and the answer is VK_INCOMPLETE.
  if (!c.x[3]) {
    *count = u32(s->images.size());
    c.x[0] = VK_SUCCESS;
    return;
  }
  const u32 n = std::min<u32>(*count, u32(s->images.size()));
  std::copy_n(s->images.begin(), n, reinterpret_cast<VkImage*>(c.x[3]));
  *count = n;
  c.x[0] = n < s->images.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Polls every 50 ms until the window is no longer minimised.
void wait_while_minimised() {
  while (plat::window_minimized()) plat::sleep_ns(kMinimisedSleep);
}

// The host swapchain's extent no longer matches the window: this host answers a resize
// with VK_SUBOPTIMAL_KHR only, never out of date.
bool resized(const SwapchainInfo& s) {
  const VkSurfaceCapabilitiesKHR caps = capabilities(s.info.surface);
  // A width of 0xFFFFFFFF means the swapchain sets the extent, so there is no window size to
  // compare with.
  if (caps.currentExtent.width == 0xFFFFFFFFu) return false;
  return caps.currentExtent.width != s.host_extent.width || caps.currentExtent.height != s.host_extent.height;
}

// The surface's rotation differs from the one the present pass draws for.
bool turned(const SwapchainInfo& s) {
  return s.info.surface && capabilities(s.info.surface).currentTransform != s.info.preTransform;
}

// Hands out a free virtual image and acquires a host image behind it. When needed, it re-makes the
// host swapchain first, so the guest never sees out-of-date errors.
VkResult acquire_virtual(const char* command, SwapchainInfo& s, u64 timeout, VkSemaphore semaphore, VkFence fence,
                         u32* out) {
  // Only the guest's presents and releases free images: waiting would not make one free.
  if (free_image(s) == kGuestImages) {
    if (!s.told_all_held) log("%s: the game holds all %u images", command, kGuestImages);
    s.told_all_held = true;
    return timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
  }
  VkResult r = VK_ERROR_OUT_OF_DATE_KHR;
  u32 host_index = 0;
  for (u32 tries = 0; tries < kMaxTries;) {
    wait_while_minimised();
    // A re-make is needed after a failed acquire, after drop_host_swapchains took the host
    // swapchain, or when the window was re-created.
    if (s.stale || !s.host || s.generation != plat::window_generation()) {
      if (bridge::surface_gone(s.surface)) return VK_ERROR_SURFACE_LOST_KHR;  // no re-make can help
      if (!remake(s)) {
        plat::sleep_ns(kRemakeSleep);
        ++tries;
        continue;
      }
    }
    // The guest's own semaphore and fence are passed to the host, so they signal when the host
    // image is ready.
    r = p_vkAcquireNextImageKHR(s.device, s.host, timeout, semaphore, fence, &host_index);
    if (r == VK_SUCCESS || r == VK_NOT_READY || r == VK_TIMEOUT) break;
    // With the pass, only a change of rotation matters, since the pass scales anyway. Without it,
    // only a change of size matters. Either way this image is used, and the re-make happens on the
    // next acquire.
    if (r == VK_SUBOPTIMAL_KHR) {
      if (s.pass_enabled ? turned(s) : resized(s)) s.stale = true;
      break;
    }
    // Any other error marks the swapchain stale, and the loop re-makes it. After kMaxTries, r
    // keeps the last error.
    log("%s -> %d: re-making the swapchain", command, int(r));
    s.stale = true;
    ++tries;
  }
  if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
    if (host_index >= s.host_images.size()) {
      log("%s: host image %u of %zu", command, host_index, s.host_images.size());
      s.stale = true;
      return VK_ERROR_OUT_OF_DATE_KHR;
    }
    // For example, with held {kHeld, kFree, kFree} and next_image 1, image 1 is handed out and
    // next_image becomes 2.
    const u32 image = free_image(s);  // after a re-make, from 0 again
    *out = image;
    // The present and release_bridged look up the host image through this mapping.
    s.host_index[image] = host_index;
    s.held[image] = kHeld;
    s.next_image = (image + 1) % kGuestImages;
  }
  return r;
}

// The acquire of both acquire commands, from their arguments: x0 answered and the time
// counted.
void acquire(CPU& c, const char* command, VkDevice device, u64 chain, u64 timeout, VkSemaphore semaphore,
             VkFence fence, u32* index) {
  wait_while_minimised();
  const u64 t0 = plat::monotonic_ns();
  VkResult r;
  bool quiet = false;  // answered by the bridge and logged once
  auto s = find_swapchain(chain);
  // A destroyed bridge swapchain answers VK_ERROR_OUT_OF_DATE_KHR so the guest makes a new one.
  if (!s && bridge::is_bridge_handle(chain)) {
    wrap::gone(c, command, wrap::Object::kSwapchain, wrap::Absent::kResult);
    r = VK_ERROR_OUT_OF_DATE_KHR;
    quiet = true;
  } else if (!s) {
    r = p_vkAcquireNextImageKHR(device, handle<VkSwapchainKHR>(chain), timeout, semaphore, fence, index);
  } else if (!s->is_virtual) {
    // Its host swapchain went with a re-made surface: the guest must make another.
    r = s->host ? p_vkAcquireNextImageKHR(device, s->host, timeout, semaphore, fence, index) : VK_ERROR_OUT_OF_DATE_KHR;
  } else if (!index) {
    r = VK_ERROR_INITIALIZATION_FAILED;
  } else {
    // acquire_virtual logs the all-held case itself, only once, so it is not logged again here.
    quiet = free_image(*s) == kGuestImages;
    r = acquire_virtual(command, *s, timeout, semaphore, fence, index);
  }
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR && !quiet) log("%s -> %d", command, int(r));
  // VK_SUBOPTIMAL_KHR is turned into VK_SUCCESS, so the guest never sees it.
  c.x[0] = u32(r == VK_SUBOPTIMAL_KHR ? VK_SUCCESS : r);
  g_wait_acquire_ns.fetch_add(plat::monotonic_ns() - t0, std::memory_order_relaxed);
}

// x0 is the device, x1 the swapchain, x2 the timeout, x3 the semaphore, x4 the fence and x5 the
// index pointer.
void w_vkAcquireNextImageKHR(CPU& c) {
  if (!wrap::offered_by_name(c, "vkAcquireNextImageKHR", wrap::Absent::kResult)) return;
  acquire(c, "vkAcquireNextImageKHR", handle<VkDevice>(c.x[0]), c.x[1], c.x[2], handle<VkSemaphore>(c.x[3]),
          handle<VkFence>(c.x[4]), reinterpret_cast<u32*>(c.x[5]));
}

// The record leaves the map under the lock. Callers already holding it keep a valid record, but
// its Vulkan objects are freed below.
void w_vkDestroySwapchainKHR(CPU& c) {
  if (!wrap::offered_by_name(c, "vkDestroySwapchainKHR", wrap::Absent::kVoid)) return;
  std::shared_ptr<SwapchainInfo> s;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_swapchains.find(c.x[1]);
    if (it != g_swapchains.end()) {
      s = std::move(it->second);
      g_swapchains.erase(it);
    }
  }
  if (!s) {
    if (bridge::is_bridge_handle(c.x[1]))
      return wrap::gone(c, "vkDestroySwapchainKHR", wrap::Object::kSwapchain, wrap::Absent::kVoid);
    p_vkDestroySwapchainKHR(handle<VkDevice>(c.x[0]), handle<VkSwapchainKHR>(c.x[1]), nullptr);
    return;
  }
  if (s->is_virtual) {
    // Waits for the device to be idle first, so no copy or pass still uses the images, memory,
    // semaphores or fences freed next. The command buffers go with their pool.
    p_vkDeviceWaitIdle(s->device);
    s->pass.destroy();
    for (u32 i = 0; i < s->images.size(); ++i) {
      if (s->images[i]) p_vkDestroyImage(s->device, s->images[i], nullptr);
      if (s->memory[i]) p_vkFreeMemory(s->device, s->memory[i], nullptr);
    }
    destroy_ready(*s);
    for (VkFence f : s->copy_fences) p_vkDestroyFence(s->device, f, nullptr);
    if (s->copy_pool) p_vkDestroyCommandPool(s->device, s->copy_pool, nullptr);
  }
  if (s->host) p_vkDestroySwapchainKHR(s->device, s->host, nullptr);
}

// Records each fetched queue's device and family for the present. The queue is written back only
// when x3 is non-null.
void w_vkGetDeviceQueue(CPU& c) {
  if (!wrap::offered_by_name(c, "vkGetDeviceQueue", wrap::Absent::kVoid)) return;
  if (!p_vkGetDeviceQueue) return wrap::absent(c, "vkGetDeviceQueue", wrap::Absent::kVoid);
  VkQueue queue = VK_NULL_HANDLE;
  p_vkGetDeviceQueue(handle<VkDevice>(c.x[0]), u32(c.x[1]), u32(c.x[2]), &queue);
  if (c.x[3]) *reinterpret_cast<VkQueue*>(c.x[3]) = queue;
  note_queue(queue, handle<VkDevice>(c.x[0]), u32(c.x[1]));
}

const HleRegistrar g_registrations[] = {
    {"vkQueuePresentKHR", hle_fn<w_vkQueuePresentKHR>},
    {"vkAcquireNextImageKHR", hle_fn<w_vkAcquireNextImageKHR>},
    {"vkWaitForFences", hle_fn<w_vkWaitForFences>},
    {"vkGetDeviceQueue", hle_fn<w_vkGetDeviceQueue>},
    {"vkCreateSwapchainKHR", hle_fn<w_vkCreateSwapchainKHR>},
    {"vkGetSwapchainImagesKHR", hle_fn<w_vkGetSwapchainImagesKHR>},
    {"vkDestroySwapchainKHR", hle_fn<w_vkDestroySwapchainKHR>},
};

}  // namespace

// Destroys the host swapchain and makes a new one on the current host surface. Waiting for the
// device to be idle first keeps the old images and semaphores from being destroyed while in use.
bool remake(SwapchainInfo& s) {
  p_vkDeviceWaitIdle(s.device);
  destroy_ready(s);
  if (s.host) p_vkDestroySwapchainKHR(s.device, s.host, nullptr);
  // Cleared before the surface refresh. If that refresh re-makes the surface, drop_host_swapchains
  // then skips this record instead of destroying the same swapchain twice.
  s.host = VK_NULL_HANDLE;
  const u64 hs = bridge::refresh_host_surface(s.surface);
  // With no host surface, this fails with host left null, and the next acquire tries again.
  if (!hs) return false;
  s.info.surface = handle<VkSurfaceKHR>(hs);
  s.info.pQueueFamilyIndices = s.queue_families.empty() ? nullptr : s.queue_families.data();
  // The old swapchain is gone (destroyed above, or with an earlier surface).
  s.info.oldSwapchain = VK_NULL_HANDLE;
  // Every re-make starts again from the guest's extent, and adapt_to_surface then clamps it.
  s.info.imageExtent = s.extent;
  if (s.pass_enabled) {
    // Drawn at the window's size, turned as the surface is.
    const VkSurfaceCapabilitiesKHR caps = capabilities(s.info.surface);
    s.info.preTransform = caps.currentTransform;
    unsigned w = 0, h = 0;
    plat::screen_size(w, h);
    if (w == 0 || h == 0) w = s.extent.width, h = s.extent.height;
    // For example, a 2400x1080 screen with ROTATE_90 gives a 1080x2400 host extent.
    if (caps.currentTransform & (VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR))
      std::swap(w, h);
    s.info.imageExtent = {w, h};
    // The present pass renders into the host images as colour attachments.
    s.info.imageUsage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  }
  adapt_to_surface(s.info);
  VkSwapchainKHR host = VK_NULL_HANDLE;
  const VkResult r = p_vkCreateSwapchainKHR(s.device, &s.info, nullptr, &host);
  // The generation is stamped even on failure. s.stale alone then drives the retry.
  s.generation = plat::window_generation();
  s.stale = r != VK_SUCCESS;
  if (r != VK_SUCCESS) {
    log("vk: swapchain re-make failed: %d", int(r));
    return false;
  }
  s.host = host;
  s.host_extent = s.info.imageExtent;
  s.host_images = host_images_of(s.device, host);
  make_ready(s);
  // Virtual images are handed out from 0 again after a re-make.
  s.next_image = 0;
  // The host images the guest's held images were acquired for went with the old one.
  for (u8& h : s.held)
    if (h == kHeld) h = kHeldLost;
  // If the targets fail, the pass is destroyed and in_use() turns false.
  if (s.pass.in_use() && !s.pass.set_targets(s.host_images, s.host_extent, s.info.preTransform)) s.pass.destroy();
  log("vk: host swapchain %ux%u, transform %u, %zu images%s", s.host_extent.width, s.host_extent.height,
      unsigned(s.info.preTransform), s.host_images.size(),
      s.pass.in_use() ? ", drawn by the present pass" : ", copied");
  return true;
}

// Searches from next_image, wrapping around. For example, with next_image 2 and held {kFree,
// kHeld, kHeld}, it checks 2, then 0, and returns 0.
u32 free_image(const SwapchainInfo& s) {
  for (u32 k = 0; k < kGuestImages && k < s.held.size(); ++k) {
    const u32 i = (s.next_image + k) % kGuestImages;
    if (s.held[i] == kFree) return i;
  }
  return kGuestImages;
}

// The shared_ptr is copied under the lock, so the record outlives a later erase.
std::shared_ptr<SwapchainInfo> find_swapchain(u64 h) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_swapchains.find(h);
  return it == g_swapchains.end() ? nullptr : it->second;
}

bool find_queue(VkQueue queue, QueueInfo& out) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_queues.find(queue);
  if (it == g_queues.end()) return false;
  out = it->second;
  return true;
}

// A null queue is not recorded. Fetching the same queue again overwrites its entry.
void note_queue(VkQueue queue, VkDevice device, u32 family) {
  if (!queue) return;
  std::lock_guard<std::mutex> lock(g_lock);
  g_queues[queue] = {device, family};
}

namespace wrap {

// Returns false to let the generated call handle the command itself: for a null info, a non-bridge
// swapchain or a destroyed bridge one. x2 is the index pointer.
bool acquire_bridged(CPU& c) {
  if (!c.x[1]) return false;
  VkAcquireNextImageInfoKHR info;
  std::memcpy(&info, reinterpret_cast<const void*>(c.x[1]), sizeof info);
  const u64 chain = reinterpret_cast<u64>(info.swapchain);
  // Other handles, and bridge ones the guest destroyed, as the generated call has them.
  if (!find_swapchain(chain)) return false;
  // One device: its mask says nothing.
  acquire(c, "vkAcquireNextImage2KHR", handle<VkDevice>(c.x[0]), chain, info.timeout, info.semaphore, info.fence,
          reinterpret_cast<u32*>(c.x[2]));
  return true;
}

// Validation runs on a copy of held, so a bad list frees nothing. For example, indices {0, 0} free
// 0 in the copy, then find it free, and bad becomes 0.
bool release_bridged(CPU& c, const char* command, u32 (*host)(u64, u64)) {
  if (!c.x[1]) return false;
  VkReleaseSwapchainImagesInfoEXT info;
  std::memcpy(&info, reinterpret_cast<const void*>(c.x[1]), sizeof info);
  auto s = find_swapchain(reinterpret_cast<u64>(info.swapchain));
  if (!s || !s->is_virtual) return false;
  // Three images can be held: a longer list repeats one or names one that is not there.
  const u32 count = info.imageIndexCount;
  const bool listed = count <= kGuestImages && (count == 0 || info.pImageIndices);
  u32 indices[kGuestImages] = {};
  if (listed) std::memcpy(indices, info.pImageIndices, count * sizeof(u32));
  std::vector<u8> held = s->held;
  bool ok = listed;
  u32 bad = 0;  // the first index the guest does not hold
  for (u32 i = 0; ok && i < count; ++i) {
    ok = indices[i] < held.size() && held[indices[i]] != kFree;
    if (ok) held[indices[i]] = kFree;
    else bad = indices[i];
  }
  if (!ok) {
    // One static flag across all commands, so only the first bad release is ever logged.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      if (!listed)
        log("%s: a list of %u images, the game holds at most %u: VK_ERROR_VALIDATION_FAILED_EXT", command, count,
            kGuestImages);
      else
        log("%s: image %u is not one the game holds: VK_ERROR_VALIDATION_FAILED_EXT", command, bad);
    }
    c.x[0] = u32(VK_ERROR_VALIDATION_FAILED_EXT);
    return true;
  }
  // The host images acquired for them go back to the host, by the host's own indices;
  // those of a host swapchain re-made since went with it.
  std::vector<u32> host_indices;
  // Only kHeld images go back to the host. kHeldLost ones are just marked free, because their host
  // images went with the old swapchain.
  for (u32 i = 0; i < count; ++i)
    if (s->held[indices[i]] == kHeld) host_indices.push_back(s->host_index[indices[i]]);
  s->held = std::move(held);
  if (!host_indices.empty() && s->host) {
    VkReleaseSwapchainImagesInfoEXT back{};
    back.sType = VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_EXT;
    back.swapchain = s->host;
    back.imageIndexCount = u32(host_indices.size());
    back.pImageIndices = host_indices.data();
    // The host function gets the device and the address of the translated info, both as u64.
    const VkResult r = VkResult(host(reinterpret_cast<u64>(s->device), reinterpret_cast<u64>(&back)));
    if (r != VK_SUCCESS) {
      // A new host swapchain holds nothing acquired.
      log("%s -> %d: re-making the swapchain", command, int(r));
      // The swapchain is marked stale, so the next acquire re-makes it.
      s->stale = true;
    }
  }
  c.x[0] = VK_SUCCESS;
  return true;
}

}  // namespace wrap

namespace bridge {

// Collects the host swapchains on surface under the lock and destroys them after it is released.
// Virtual ones are re-made by their next acquire because stale is set. Non-virtual ones answer out
// of date from then on.
void drop_host_swapchains(u64 surface) {
  std::vector<std::pair<VkDevice, VkSwapchainKHR>> gone;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto& [h, s] : g_swapchains) {
      if (s->surface != surface || !s->host) continue;
      gone.emplace_back(s->device, s->host);
      s->host = VK_NULL_HANDLE;
      s->stale = true;
    }
  }
  for (auto [device, swapchain] : gone) {
    p_vkDeviceWaitIdle(device);
    p_vkDestroySwapchainKHR(device, swapchain, nullptr);
  }
}

}  // namespace bridge

}  // namespace nx::vk
