// The guest's present: each virtual image presented is copied into the host image
// acquired for it, the host present waits for that copy, and the guest's handles and
// indices become the host's in copies of its arrays. The same place counts presents,
// logs statistics every 300, writes chosen presents to BMP files, and turns the host's
// out-of-date answers into a re-make at the next acquire.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "game/renderer_hooks.h"
#include "nvn/front/frame_counter.h"
#include "platform/os/file_open.h"
#include "platform/os/plat.h"
#include "platform/os/window/game_window.h"
#include "runtime/log.h"
#include "vk/vk_bridge.h"
#include "vk/vk_gen.h"
#include "vk/vk_present_chain.h"
#include "vk/vk_swapchain.h"
#include "vk/vk_wrap.h"

namespace nx::vk {

// Nanoseconds spent in host vkWaitForFences since the last statistics line; cleared when that line
// is written and shown per frame over kStatsEvery.
std::atomic<u64> g_wait_fence_ns{0};
// The same for host vkQueuePresentKHR calls.
std::atomic<u64> g_wait_present_ns{0};

namespace {

using Clock = std::chrono::steady_clock;

// A present with more swapchains or waits than these caps is refused with
// VK_ERROR_INITIALIZATION_FAILED before anything is copied.
constexpr u32 kMaxSwapchains = 16;
constexpr u32 kMaxWaits = 64;
// A statistics line is written at present 1 and at every multiple of this count.
constexpr u64 kStatsEvery = 300;

// t0 is the first present; shots are the present numbers to capture; prev_present is the previous
// present's monotonic time in ns; worst is the longest gap since the last line; last is when that
// line was written.
struct Stats {
  bool started = false;
  u64 frames = 0;
  Clock::time_point t0;
  std::vector<u64> shots;
  u64 prev_present = 0;
  u64 worst = 0;
  Clock::time_point last;
};

// Guards the statistics; never held across a host call.
std::mutex g_lock;
Stats g_stats;
// Flags that let a log message be written once per run.
std::atomic<bool> g_told_queue{false};
std::atomic<bool> g_told_not_held{false};

// A submit that waits on the present's semaphores at every stage; `stages` must
// outlive it.
VkSubmitInfo waiting_on(const VkPresentInfoKHR& info, std::vector<VkPipelineStageFlags>& stages) {
  // One stage mask per semaphore; ALL_COMMANDS keeps every command of the submit behind the waits.
  stages.assign(info.waitSemaphoreCount, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.waitSemaphoreCount = info.waitSemaphoreCount;
  submit.pWaitSemaphores = info.pWaitSemaphores;
  submit.pWaitDstStageMask = stages.data();
  return submit;
}

// A present refused as out of date: nothing is shown, but its semaphore waits still
// happen, as for a present the host refuses so.
void refuse(CPU& c, VkQueue queue, const VkPresentInfoKHR& info) {
  // An empty submit that only waits, so the guest's semaphores are consumed as a host present
  // would consume them; skipped when there is nothing to wait on, no queue or no entry point.
  if (info.waitSemaphoreCount && queue && p_vkQueueSubmit) {
    std::vector<VkPipelineStageFlags> stages;
    const VkSubmitInfo submit = waiting_on(info, stages);
    p_vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
  }
  c.x[0] = u32(VK_ERROR_OUT_OF_DATE_KHR);
}

// Little-endian fields, as the BMP header stores them.
void put16(std::vector<unsigned char>& b, std::size_t at, u32 v) {
  b[at] = u8(v);
  b[at + 1] = u8(v >> 8);
}
void put32(std::vector<unsigned char>& b, std::size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
}

VkImageMemoryBarrier barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                             VkAccessFlags dst) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  // Level 0 and every array layer.
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
  return b;
}

void pipeline_barrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                      std::initializer_list<VkImageMemoryBarrier> barriers) {
  // Image barriers only, with no memory or buffer barriers and no dependency flags.
  p_vkCmdPipelineBarrier(cb, src, dst, 0, 0, nullptr, 0, nullptr, u32(barriers.size()), barriers.begin());
}

// The lowest memory type `bits` allows with all of `flags`; VK_MAX_MEMORY_TYPES for none.
u32 memory_type(u32 bits, VkMemoryPropertyFlags flags) {
  VkPhysicalDeviceMemoryProperties props{};
  p_vkGetPhysicalDeviceMemoryProperties(bridge::physical(), &props);
  // Bit i of `bits` allows type i. With bits 0b1100 only types 2 and 3 are tried, and 2 wins when
  // it has every flag.
  for (u32 i = 0; i < props.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i)
    if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & flags) == flags) return i;
  return VK_MAX_MEMORY_TYPES;
}

void write_bmp(const SwapchainInfo& s, const unsigned char* pixels, u64 n, bool swap_rb) {
  const std::string dir = plat::data_root() + "/captures";
  plat::make_dirs(dir);
  // Named after the present number, so the same number overwrites the same file.
  const std::string path = dir + "/frame_" + std::to_string(n) + ".bmp";
  const std::vector<unsigned char> file = bmp_file(pixels, s.extent.width, s.extent.height, swap_rb);
  // Only a regular file is written, and never with a blocking open: a pipe or folder in
  // its place is said and left alone.
  std::string why;
  std::FILE* f = plat::open_regular(path, "wb", why);
  if (!f) {
    log("screenshot: %s could not be written (%s)", path.c_str(), why.c_str());
    return;
  }
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose is checked too, since buffered data can still fail to reach the file there.
  if (std::fclose(f) != 0 || !ok) {
    log("screenshot: %s could not be written", path.c_str());
    return;
  }
  log("screenshot: %s (%ux%u, format %d)", path.c_str(), s.extent.width, s.extent.height, int(s.format));
}

// Everything a screenshot made, freed whatever step failed.
struct Shot {
  VkDevice device = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  // The pool goes first, which also frees its command buffer, and the buffer is destroyed before
  // its memory is freed.
  ~Shot() {
    if (pool) p_vkDestroyCommandPool(device, pool, nullptr);
    if (buffer) p_vkDestroyBuffer(device, buffer, nullptr);
    if (memory) p_vkFreeMemory(device, memory, nullptr);
  }
};

// Copies the presented image to a file; answers the semaphore the present must wait on
// instead of the guest's (null when the shot was skipped before the submit).
VkSemaphore screenshot(VkQueue queue, u32 family, const SwapchainInfo& s, u32 index, u64 n,
                       const VkPresentInfoKHR& info) {
  bool swap_rb = false;
  if (!screenshot_format(s.format, swap_rb)) {
    log("screenshot: format %d not supported", int(s.format));
    return VK_NULL_HANDLE;
  }
  // Both early returns come before any submit, so the present keeps the guest's own waits.
  if (index >= s.images.size()) return VK_NULL_HANDLE;
  const VkImage image = s.images[index];
  const u32 w = s.extent.width, h = s.extent.height;
  // Computed in 64 bits at 4 bytes per pixel: 1280x720 gives 3,686,400 bytes.
  const VkDeviceSize size = VkDeviceSize(w) * h * 4;
  Shot shot;
  shot.device = s.device;
  // Logs and returns null; whatever was already made is freed by `shot` on return.
  auto skip = [&](const char* step) {
    log("screenshot: present %llu skipped: %s", static_cast<unsigned long long>(n), step);
    return VK_NULL_HANDLE;
  };
  VkBufferCreateInfo binfo{};
  binfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  binfo.size = size;
  binfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (size == 0 || p_vkCreateBuffer(s.device, &binfo, nullptr, &shot.buffer) != VK_SUCCESS) return skip("buffer");
  VkMemoryRequirements req{};
  p_vkGetBufferMemoryRequirements(s.device, shot.buffer, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex =
      memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // Host-coherent memory lets the mapped pixels be read without an invalidate.
  if (alloc.memoryTypeIndex == VK_MAX_MEMORY_TYPES) return skip("no host-visible coherent memory");
  if (p_vkAllocateMemory(s.device, &alloc, nullptr, &shot.memory) != VK_SUCCESS ||
      p_vkBindBufferMemory(s.device, shot.buffer, shot.memory, 0) != VK_SUCCESS)
    return skip("memory");
  VkCommandPoolCreateInfo pinfo{};
  pinfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pinfo.queueFamilyIndex = family;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkCommandBufferAllocateInfo cinfo{};
  cinfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cinfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cinfo.commandBufferCount = 1;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  if (p_vkCreateCommandPool(s.device, &pinfo, nullptr, &shot.pool) != VK_SUCCESS) return skip("command pool");
  cinfo.commandPool = shot.pool;
  if (p_vkAllocateCommandBuffers(s.device, &cinfo, &cb) != VK_SUCCESS || p_vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS)
    return skip("command buffer");
  VkImageMemoryBarrier to_src = barrier(image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                        VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  // Narrowed to the one layer the copy reads.
  to_src.subresourceRange.layerCount = 1;
  // The ALL_COMMANDS source scope, with the submit's waits at ALL_COMMANDS, keeps the copy behind
  // the guest's rendering.
  pipeline_barrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, {to_src});
  VkBufferImageCopy copy{};
  // Level 0, layer 0; bufferRowLength 0 packs rows tightly at width*4 bytes.
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {w, h, 1};
  p_vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, shot.buffer, 1, &copy);
  // Back to PRESENT_SRC, the layout the present expects.
  VkImageMemoryBarrier back = barrier(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                      VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT);
  back.subresourceRange.layerCount = 1;
  pipeline_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, {back});
  if (p_vkEndCommandBuffer(cb) != VK_SUCCESS) return skip("recording");
  VkSemaphoreCreateInfo sinfo{};
  sinfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  VkSemaphore done = VK_NULL_HANDLE;
  if (p_vkCreateSemaphore(s.device, &sinfo, nullptr, &done) != VK_SUCCESS) return skip("semaphore");
  std::vector<VkPipelineStageFlags> stages;
  // Waits on the guest's present semaphores and signals `done`; the guest's semaphores are
  // consumed here, so the present waits on `done` instead.
  VkSubmitInfo submit = waiting_on(info, stages);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &done;
  if (p_vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS) {
    // No signal is pending on `done` after a failed submit, so it is destroyed and null tells the
    // caller to keep the guest's waits.
    p_vkDestroySemaphore(s.device, done, nullptr);
    return skip("submit");
  }
  // The buffer must hold the pixels before it is mapped; this blocks the present for the whole
  // copy.
  p_vkQueueWaitIdle(queue);
  void* mapped = nullptr;
  // The submit already consumed the guest's semaphores and signals `done`, so `done` is returned
  // even when the file cannot be written.
  if (p_vkMapMemory(s.device, shot.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS || !mapped) {
    skip("map");
    return done;
  }
  write_bmp(s, static_cast<const unsigned char*>(mapped), n, swap_rb);
  p_vkUnmapMemory(s.device, shot.memory);
  // The caller destroys `done` once the present has waited on it.
  return done;
}

// Makes the copy slots of a virtual swapchain at its first present.
bool make_copy_objects(SwapchainInfo& s, u32 family) {
  VkCommandPoolCreateInfo pinfo{};
  pinfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets each ring buffer be reset on its own before it is recorded again.
  pinfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pinfo.queueFamilyIndex = family;
  // The pool is left null on failure, so the next present tries again.
  if (p_vkCreateCommandPool(s.device, &pinfo, nullptr, &s.copy_pool) != VK_SUCCESS) {
    s.copy_pool = VK_NULL_HANDLE;
    return false;
  }
  VkCommandBufferAllocateInfo cinfo{};
  cinfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cinfo.commandPool = s.copy_pool;
  cinfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  // One command buffer and one fence per ring slot, kGuestImages of each.
  cinfo.commandBufferCount = kGuestImages;
  s.copy_buffers.assign(kGuestImages, VK_NULL_HANDLE);
  p_vkAllocateCommandBuffers(s.device, &cinfo, s.copy_buffers.data());
  VkFenceCreateInfo finfo{};
  finfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // Signalled at creation, so the first wait on each slot returns at once.
  finfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  s.copy_fences.assign(kGuestImages, VK_NULL_HANDLE);
  for (VkFence& f : s.copy_fences) p_vkCreateFence(s.device, &finfo, nullptr, &f);
  return true;
}

// Copies virtual image g into host image h: the common region, the rest of h black.
void record_copy(VkCommandBuffer cb, const SwapchainInfo& s, u32 g) {
  const VkImage src = s.images[g];
  const VkImage dst = s.host_images[s.host_index[g]];
  // dst starts from UNDEFINED and its old contents are dropped: either the copy covers all of it
  // or the clear below runs first.
  pipeline_barrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                   {barrier(src, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT),
                    barrier(dst, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                            VK_ACCESS_TRANSFER_WRITE_BIT)});
  // Guest 1280x720 into host 1920x1080 copies 1280x720 at the origin and clears the rest to black;
  // a larger guest image is cropped to the host extent.
  const u32 w = std::min(s.extent.width, s.host_extent.width);
  const u32 h = std::min(s.extent.height, s.host_extent.height);
  if (w != s.host_extent.width || h != s.host_extent.height) {
    const VkClearColorValue black{};
    const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
    p_vkCmdClearColorImage(cb, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &all);
    // A write-after-write barrier so the copy lands after the clear.
    pipeline_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     {barrier(dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT)});
  }
  VkImageCopy copy{};
  copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, s.layers};
  copy.dstSubresource = copy.srcSubresource;
  copy.extent = {w, h, 1};
  p_vkCmdCopyImage(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // src returns to PRESENT_SRC for the guest's next use, dst to PRESENT_SRC for the host present;
  // the present's semaphore wait orders what follows, so dst's access mask is 0.
  pipeline_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                   {barrier(src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                            VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT),
                    barrier(dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                            VK_ACCESS_TRANSFER_WRITE_BIT, 0)});
}

double ms(u64 ns) { return double(ns) / 1e6; }

}  // namespace

// Each run of digits is one number and anything else separates: "1, 30;300" gives 1, 30 and 300,
// and an empty string gives nothing.
std::vector<u64> screenshot_frames(const std::string& text) {
  std::vector<u64> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    u64 v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      v = v > (~0ull - 9) / 10 ? ~0ull : v * 10 + u64(text[i] - '0');
    out.push_back(v);
  }
  return out;
}

// A 14-byte file header and a 40-byte info header, then width*4-byte rows with no padding;
// `pixels` must hold width*height*4 bytes.
std::vector<unsigned char> bmp_file(const unsigned char* pixels, u32 width, u32 height, bool swap_rb) {
  const std::size_t row = std::size_t(width) * 4;
  std::vector<unsigned char> b(54 + row * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, u32(b.size()));
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, width);
  // A negative height stores rows top-down, in the order the image copy wrote them.
  put32(b, 22, u32(-std::int32_t(height)));
  put16(b, 26, 1);
  put16(b, 28, 32);
  std::memcpy(b.data() + 54, pixels, row * height);
  if (swap_rb)
    for (std::size_t i = 54; i + 3 < b.size(); i += 4) std::swap(b[i], b[i + 2]);
  return b;
}

// Only 8-bit four-channel formats qualify; sRGB bytes are written unchanged.
bool screenshot_format(VkFormat format, bool& swap_rb) {
  switch (format) {
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
      swap_rb = false;
      return true;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
      swap_rb = true;
      return true;
    default:
      return false;
  }
}

void w_vkWaitForFences(CPU& c) {
  if (!wrap::offered_by_name(c, "vkWaitForFences", wrap::Absent::kResult)) return;
  const u64 t = plat::monotonic_ns();
  // The guest's x0..x4 carry device, count, fence array, waitAll and timeout; the result goes back
  // truncated to 32 bits.
  c.x[0] = u32(p_vkWaitForFences(reinterpret_cast<VkDevice>(c.x[0]), u32(c.x[1]),
                                 reinterpret_cast<const VkFence*>(c.x[2]), u32(c.x[3]), c.x[4]));
  g_wait_fence_ns.fetch_add(plat::monotonic_ns() - t, std::memory_order_relaxed);
}

void w_vkQueuePresentKHR(CPU& c) {
  if (!wrap::offered_by_name(c, "vkQueuePresentKHR", wrap::Absent::kResult)) return;
  while (plat::window_minimized()) plat::sleep_ns(50'000'000);
  const VkQueue queue = reinterpret_cast<VkQueue>(c.x[0]);
  if (!c.x[1]) {
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  VkPresentInfoKHR info;
  // A private copy of the guest's structure, so the checks and the rewrites below see one
  // snapshot.
  std::memcpy(&info, reinterpret_cast<const void*>(c.x[1]), sizeof info);
  if (info.swapchainCount > kMaxSwapchains || info.waitSemaphoreCount > kMaxWaits ||
      (info.swapchainCount && (!info.pSwapchains || !info.pImageIndices)) ||
      (info.waitSemaphoreCount && !info.pWaitSemaphores)) {
    log("vkQueuePresentKHR: %u swapchains, %u semaphores", info.swapchainCount, info.waitSemaphoreCount);
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  std::vector<VkSwapchainKHR> chains(info.pSwapchains, info.pSwapchains + info.swapchainCount);
  std::vector<u32> indices(info.pImageIndices, info.pImageIndices + info.swapchainCount);
  // The guest's indices are kept, because `indices` becomes host indices and the held flags are
  // cleared by guest index.
  const std::vector<u32> guest_indices = indices;
  std::vector<std::shared_ptr<SwapchainInfo>> bridged(info.swapchainCount);
  for (u32 i = 0; i < info.swapchainCount; ++i) {
    const u64 h = reinterpret_cast<u64>(chains[i]);
    // A handle not found here is passed to the host as it is.
    bridged[i] = find_swapchain(h);
    // A bridge handle with no swapchain behind it is refused as out of date.
    if (!bridged[i] && bridge::is_bridge_handle(h)) {
      wrap::gone(c, "vkQueuePresentKHR", wrap::Object::kSwapchain, wrap::Absent::kResult);
      return refuse(c, queue, info);
    }
    if (bridged[i] && indices[i] >= bridged[i]->images.size()) {
      log("vkQueuePresentKHR: image %u of %zu", indices[i], bridged[i]->images.size());
      c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
      return;
    }
    // A virtual image the guest does not hold is refused as out of date, logged once.
    if (bridged[i] && bridged[i]->is_virtual && bridged[i]->held[indices[i]] == kFree) {
      if (!g_told_not_held.exchange(true))
        log("vkQueuePresentKHR: image %u is not one the game acquired: VK_ERROR_OUT_OF_DATE_KHR", indices[i]);
      return refuse(c, queue, info);
    }
  }
  u64 n;
  bool shoot;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // NX_SCREENSHOT is read once, at the first present; for example "60,120" captures presents 60
    // and 120.
    if (!g_stats.started) {
      g_stats.started = true;
      g_stats.t0 = g_stats.last = Clock::now();
      g_stats.shots = screenshot_frames(plat::env("NX_SCREENSHOT").value_or(""));
    }
    // Presents are numbered from 1; the counter advances only after the host present, near the
    // end.
    n = g_stats.frames + 1;
    shoot = std::find(g_stats.shots.begin(), g_stats.shots.end(), n) != g_stats.shots.end();
  }
  QueueInfo q;
  // Without a known queue family no command pool can be made, so neither copies nor screenshots
  // happen.
  const bool known = find_queue(queue, q);
  if (!known && !g_told_queue.exchange(true))
    log("vkQueuePresentKHR: queue %p was not fetched through vkGetDeviceQueue: nothing is copied", (void*)queue);

  std::vector<VkSemaphore> waits(info.pWaitSemaphores, info.pWaitSemaphores + info.waitSemaphoreCount);
  VkSemaphore shot = VK_NULL_HANDLE;
  // Only the first swapchain entry is captured, by its guest index; the shot's semaphore then
  // replaces the guest's waits, which the screenshot submit consumed.
  if (shoot && info.swapchainCount && bridged[0] && known && bridge::physical()) {
    shot = screenshot(queue, q.family, *bridged[0], indices[0], n, info);
    if (shot) waits.assign(1, shot);
  }

  // Images acquired before their host swapchain was re-made: not shown.
  std::vector<bool> dropped(info.swapchainCount, false);
  // The virtual copies, in the slots of the first virtual swapchain.
  SwapchainInfo* lender = nullptr;
  // The first virtual swapchain with a host swapchain lends its ring of command buffers and fences
  // to every copy of this present.
  for (auto& s : bridged)
    if (s && s->is_virtual && s->host) {
      lender = s.get();
      break;
    }
  if (lender && known && (lender->copy_pool || make_copy_objects(*lender, q.family))) {
    // Round-robin over kGuestImages slots: with 3, presents use 0, 1, 2, 0, and so on.
    const u32 k = lender->next_copy;
    lender->next_copy = (k + 1) % kGuestImages;
    VkFence fence = lender->copy_fences[k];
    VkCommandBuffer cb = lender->copy_buffers[k];
    // Waits, without a timeout, for the copy that last used this slot before its buffer is reset.
    p_vkWaitForFences(lender->device, 1, &fence, VK_TRUE, ~0ull);
    p_vkResetFences(lender->device, 1, &fence);
    p_vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(cb, &begin);
    std::vector<VkSemaphore> ready;
    for (u32 i = 0; i < info.swapchainCount; ++i) {
      SwapchainInfo* s = bridged[i].get();
      if (!s || !s->is_virtual || !s->host) continue;
      const u32 g = indices[i];
      // A lost image is dropped: no copy, no semaphore and no host present entry.
      if (s->held[g] == kHeldLost) {
        dropped[i] = true;
        continue;
      }
      // The plain copy is recorded only when the swapchain's present pass records nothing.
      if (!s->pass.record(cb, g, s->host_index[g])) record_copy(cb, *s, g);
      indices[i] = s->host_index[g];
      // The host image's ready semaphore is signalled by this submit and waited on by the present.
      ready.push_back(s->ready[indices[i]]);
    }
    p_vkEndCommandBuffer(cb);
    // Waits on the guest's semaphores, or the shot's, runs every copy, signals the ready
    // semaphores and signals the slot's fence.
    std::vector<VkPipelineStageFlags> stages(waits.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = u32(waits.size());
    submit.pWaitSemaphores = waits.data();
    submit.pWaitDstStageMask = stages.data();
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    submit.signalSemaphoreCount = u32(ready.size());
    submit.pSignalSemaphores = ready.data();
    p_vkQueueSubmit(queue, 1, &submit, fence);
    // From here the present waits only on the copies; with every entry dropped that list is empty.
    waits = std::move(ready);
  } else {
    for (u32 i = 0; i < info.swapchainCount; ++i)
      if (bridged[i] && bridged[i]->is_virtual) {
        // Without a copy the entries are still mapped to host indices, and lost images still
        // dropped.
        dropped[i] = bridged[i]->held[indices[i]] == kHeldLost;
        indices[i] = bridged[i]->host_index[indices[i]];
      }
  }
  // The guest no longer holds what it presented.
  for (u32 i = 0; i < info.swapchainCount; ++i)
    if (bridged[i] && bridged[i]->is_virtual) bridged[i]->held[guest_indices[i]] = kFree;

  bool missing = false;  // a bridge swapchain whose host swapchain went with its surface
  u32 kept = 0;          // the entries the host presents: not those whose host image is gone
  for (u32 i = 0; i < info.swapchainCount; ++i) {
    if (bridged[i]) {
      // A null host swapchain sets `missing`, and the whole present then fails as out of date.
      chains[i] = bridged[i]->host;
      missing = missing || !chains[i];
    }
    if (dropped[i]) continue;
    // Compacts the kept entries: with entry 1 of 3 dropped, kept is 2 and the arrays hold entries
    // 0 and 2.
    chains[kept] = chains[i];
    indices[kept++] = indices[i];
  }
  VkPresentInfoKHR host = info;
  host.waitSemaphoreCount = u32(waits.size());
  host.pWaitSemaphores = waits.data();
  host.swapchainCount = kept;
  host.pSwapchains = chains.data();
  host.pImageIndices = indices.data();
  // With entries dropped, the chain's per-swapchain arrays and the results are the
  // shown entries' only; a dropped entry's result is success, as nothing failed.
  PresentChain chain_copy;
  host.pNext = present_chain(info.pNext, info.swapchainCount, dropped, chain_copy);
  // Structures present_chain could not trim to the kept entries are only logged.
  for (VkStructureType left : chain_copy.left_out)
    log("vkQueuePresentKHR: structure %d left out of a present with entries dropped", int(left));
  std::vector<VkResult> results(kept);
  const bool own_results = kept != info.swapchainCount && info.pResults;
  // With no entry dropped the guest's array is used directly; otherwise an own array is used if
  // the guest asked for results, and none if not.
  host.pResults = kept == info.swapchainCount ? info.pResults : own_results ? results.data() : nullptr;
  const u64 t = plat::monotonic_ns();
  // A missing host swapchain gives out of date without a host call, and an empty present gives
  // success without one.
  VkResult r = missing ? VK_ERROR_OUT_OF_DATE_KHR : kept ? p_vkQueuePresentKHR(queue, &host) : VK_SUCCESS;
  g_wait_present_ns.fetch_add(plat::monotonic_ns() - t, std::memory_order_relaxed);
  if (own_results && !missing)
    for (u32 i = 0, k = 0; i < info.swapchainCount; ++i) info.pResults[i] = dropped[i] ? VK_SUCCESS : results[k++];
  // Every bridged swapchain of this present is marked stale and the guest sees success.
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_ERROR_SURFACE_LOST_KHR) {
    for (auto& s : bridged)
      if (s) s->stale = true;
    log("vkQueuePresentKHR -> %d: swapchain will be re-made", int(r));
    r = VK_SUCCESS;
  } else if (r == VK_SUBOPTIMAL_KHR) {
    // Only a rotation change under the present pass re-makes.
    for (auto& s : bridged)
      if (s && s->pass_enabled && s->info.surface && bridge::physical() &&
          p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR) {
        VkSurfaceCapabilitiesKHR caps{};
        p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(bridge::physical(), s->info.surface, &caps);
        // Only a change of transform marks the swapchain stale; the guest sees success either way.
        if (caps.currentTransform != s->info.preTransform) s->stale = true;
      }
    r = VK_SUCCESS;
  }
  // Published once the host present has been issued.
  g_frame.store(n);
  if (shot) {
    // Idle first, since the host present may still be waiting on the shot's semaphore.
    p_vkQueueWaitIdle(queue);
    p_vkDestroySemaphore(bridged[0]->device, shot, nullptr);
  }

  const u64 now = plat::monotonic_ns();
  bool first, line;
  char text[320] = "";
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // The longest gap between consecutive presents since the last line.
    if (g_stats.prev_present) g_stats.worst = std::max(g_stats.worst, now - g_stats.prev_present);
    g_stats.prev_present = now;
    first = g_stats.frames == 0;
    g_stats.frames = n;
    // Lines at presents 1, 300, 600 and so on.
    line = n == 1 || n % kStatsEvery == 0;
    if (line) {
      const Clock::time_point at = Clock::now();
      const double since_last = std::chrono::duration<double>(at - g_stats.last).count();
      const double since_start = std::chrono::duration<double>(at - g_stats.t0).count();
      // kStatsEvery presents over the seconds since the last line; 0 for the first line.
      const double fps = n == 1 || since_last <= 0 ? 0.0 : double(kStatsEvery) / since_last;
      const double average = since_start > 0 ? double(n) / since_start : 0.0;
      std::snprintf(text, sizeof text,
                    "vk: frame %llu presented (%d), %.1f fps (last %.1f s), %.1f average; worst %.1f ms; per frame: "
                    "fences %.2f ms, acquire %.2f ms, present %.2f ms",
                    static_cast<unsigned long long>(n), int(r), fps, since_last, average, ms(g_stats.worst),
                    ms(g_wait_fence_ns.exchange(0)) / double(kStatsEvery),
                    ms(g_wait_acquire_ns.exchange(0)) / double(kStatsEvery),
                    ms(g_wait_present_ns.exchange(0)) / double(kStatsEvery));
      g_stats.last = at;
      g_stats.worst = 0;
    }
  }
  // Called outside g_lock, only for the first present counted.
  if (first) game::first_frame();
  if (line) log("%s", text);
  c.x[0] = u32(r);
}

}  // namespace nx::vk
