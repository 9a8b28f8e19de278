// The demo's own Vulkan, as a game that renders through Vulkan does: it imports only
// vkGetInstanceProcAddr and looks every other command up through it, builds its create
// infos in its heap, makes an instance, one device and queue, and a surface on its
// native window, reads the surface's capabilities, clears a small image, copies it to
// a buffer behind a barrier and reads the colour back through the mapped memory. Then
// it makes a swapchain of the image count, extent and format it was given and presents
// that many frames, each cleared to its own colour.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <vulkan/vulkan_core.h>

#include "tests/gamelib/lib/guest.h"
#include "tests/gamelib/lib/vk_demo.h"

using guest::kMain;
using guest::u32;
using guest::u64;

// The demo's one import; fn reaches it through guest::resolved, and every other Vulkan command is
// looked up by calling it rather than by importing it.
GUEST_IMPORT(kMain, "vkGetInstanceProcAddr");

namespace {

// At 4 x 4 texels of 4 bytes each, the read-back buffer is 64 bytes and the logged text holds 16
// groups.
constexpr u32 kSize = 4;  // the image's width and height
// The size the caller promises for the work area; Arena::take refuses any request that would end
// past it.
constexpr u64 kWorkSize = 0x10000;
constexpr u32 kMaxImages = 8;  // swapchain images the demo takes
// Each channel is a byte value over 255, so a UNORM image cleared with it should read back as the
// bytes 0x33, 0x66, 0x99, 0xff, which is the text kExpected holds.
constexpr float kClear[4] = {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f};
constexpr const char* kExpected = "336699ff";

// The console's surface create info: the native window at byte 24.
struct ViSurfaceCreateInfo {
  u32 s_type;
  const void* next;
  u32 flags;
  void* window;
};
// With 64-bit pointers the layout is u32 at 0, padding, next at 8, flags at 16, padding, window at
// 24; the assertion keeps the host struct matching the layout the surface call reads.
static_assert(offsetof(ViSurfaceCreateInfo, window) == 24);
constexpr u32 kViSurfaceCreateInfo = 1000062000;

// Guest heap memory handed out in order; the demo frees nothing (its work area is its own).
struct Arena {
  u64 base;
  u64 used = 0;
  // Rounds the cursor up to 16 before each block, so with used = 20 a request of 100 bytes lands
  // at 32 and leaves used at 132. A request that does not fit returns null and leaves used
  // unchanged; every block handed out is zero-filled, so create infos start with all unset fields
  // at 0.
  void* take(u64 bytes) {
    u64 at = (used + 15) & ~u64(15);
    if (at + bytes > kWorkSize) return nullptr;
    used = at + bytes;
    void* p = reinterpret_cast<void*>(base + at);
    std::memset(p, 0, bytes);
    return p;
  }
  template <typename T>
  T* make() {
    return static_cast<T*>(take(sizeof(T)));
  }
  // Copies a NUL-terminated string into the arena so that guest code gets a guest address; gives
  // null when the arena is full.
  const char* text(const char* s) {
    char* p = static_cast<char*>(take(std::strlen(s) + 1));
    if (p) std::strcpy(p, s);
    return p;
  }
};

template <typename T>
u64 a(const T* p) {
  return reinterpret_cast<u64>(p);
}

struct Demo {
  nx::CPU& cpu;
  Arena arena;
  char* line;  // the log line's buffer
  char* name;  // the looked-up name's buffer
  u64 instance = 0;

  // Formats into the 256-byte guest buffer and passes its address and length in x0 and x1 to
  // supervisor call 0x27. vsnprintf returns the untruncated length, so it is clamped: a
  // 300-character message is passed as 255, which is what the buffer holds before its NUL, and an
  // encoding error is passed as 0.
  void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, 256, fmt, ap);
    va_end(ap);
    cpu.x[0] = a(line);
    cpu.x[1] = u64(n < 0 ? 0 : n > 255 ? 255 : n);
    guest::svc(cpu, 0x27);
  }

  // The thunk the guest's lookup answers for `command` (0 when none).
  u64 fn(const char* command) {
    // The name must sit in guest memory for the guest's lookup to read it, so it is copied into
    // the 64-byte buffer, which cuts it to 63 characters. instance is 0 until vkCreateInstance
    // succeeds, and that is the handle the global commands are looked up with.
    std::snprintf(name, 64, "%s", command);
    return guest::call_with(cpu, guest::resolved(kMain, "vkGetInstanceProcAddr"), {instance, a(name)});
  }

  // Calls `command` with register arguments; false (said) when its VkResult fails.
  bool call(const char* command, std::initializer_list<u64> args) {
    u64 target = fn(command);
    if (!target) {
      say("demo: vk %s not found", command);
      return false;
    }
    // VkResult is 32 bits, so only the low half of x0 is kept; error codes are negative and print
    // as such through int(r). Any result other than VK_SUCCESS, including positive status codes,
    // counts as a failure here.
    u32 r = u32(guest::call_with(cpu, target, args));
    if (r != VK_SUCCESS) say("demo: vk %s failed: %d", command, int(r));
    return r == VK_SUCCESS;
  }
  // The same for a command answering nothing.
  bool run(const char* command, std::initializer_list<u64> args) {
    // Used for commands whose return value means nothing; it fails only when the lookup gives no
    // thunk.
    u64 target = fn(command);
    if (!target) say("demo: vk %s not found", command);
    else guest::call_with(cpu, target, args);
    return target != 0;
  }
};

// The index of a memory type in `bits` with all of `flags`; kMaxMemoryTypes for none.
u32 memory_type(const VkPhysicalDeviceMemoryProperties& props, u32 bits, VkMemoryPropertyFlags flags) {
  // Types are tried in index order and the first allowed one that has every requested flag wins.
  // Flags 0 match any type, so bits 0b0110 with flags 0 give 1; if type 1 lacked a requested flag
  // and type 2 had it, the answer would be 2.
  for (u32 i = 0; i < props.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i)
    if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & flags) == flags) return i;
  return VK_MAX_MEMORY_TYPES;
}

bool allocate(Demo& d, u64 device, const VkPhysicalDeviceMemoryProperties& props, const VkMemoryRequirements& req,
              VkMemoryPropertyFlags flags, u64* memory) {
  // The allocate info is arena memory because the guest driver reads it through its pointer; the
  // new handle is written to *memory.
  auto* info = d.arena.make<VkMemoryAllocateInfo>();
  info->sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  info->allocationSize = req.size;
  info->memoryTypeIndex = memory_type(props, req.memoryTypeBits, flags);
  if (info->memoryTypeIndex == VK_MAX_MEMORY_TYPES) {
    d.say("demo: vk no memory type for %x", flags);
    return false;
  }
  return d.call("vkAllocateMemory", {device, a(info), 0, a(memory)});
}

// Everything the demo made, destroyed in reverse order at the end.
struct Made {
  // A zero handle means not made, which is what lets destroy run after a failure at any step.
  u64 instance = 0, surface = 0, device = 0, image = 0, image_memory = 0, buffer = 0, buffer_memory = 0, pool = 0;
  u64 queue = 0, swapchain = 0, fence = 0, acquired = 0;
  u64 drawn[kMaxImages] = {};
};

// What the frames are asked for.
struct Frames {
  // Passed as the swapchain's minImageCount, so the driver may make more images than this.
  u32 images;
  VkExtent2D extent;  // 0 x 0: the surface's current extent
  VkFormat format;
  u32 count;
};

bool record_and_read(Demo& d, Made& m, u64 physical, u32 family) {
  // out is reused as the landing place for every handle made below, and each one is copied into m
  // before the next call writes over it.
  auto* props = d.arena.make<VkPhysicalDeviceMemoryProperties>();
  auto* req = d.arena.make<VkMemoryRequirements>();
  if (!props || !req || !d.run("vkGetPhysicalDeviceMemoryProperties", {physical, a(props)})) return false;

  auto* image_info = d.arena.make<VkImageCreateInfo>();
  image_info->sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  image_info->imageType = VK_IMAGE_TYPE_2D;
  image_info->format = VK_FORMAT_R8G8B8A8_UNORM;
  image_info->extent = {kSize, kSize, 1};
  image_info->mipLevels = 1;
  image_info->arrayLayers = 1;
  image_info->samples = VK_SAMPLE_COUNT_1_BIT;
  image_info->tiling = VK_IMAGE_TILING_OPTIMAL;
  image_info->usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  image_info->initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  u64* out = d.arena.make<u64>();
  // Optimal tiling leaves the texel layout to the driver, which is why the colour is read from a
  // linear buffer after a copy and not from the image's own memory.
  if (!d.call("vkCreateImage", {m.device, a(image_info), 0, a(out)})) return false;
  m.image = *out;
  // The image's memory is asked for with no property flags, so any type its requirements allow
  // will do; the buffer below needs host-visible, coherent memory because the host maps and reads
  // it.
  if (!d.run("vkGetImageMemoryRequirements", {m.device, m.image, a(req)}) ||
      !allocate(d, m.device, *props, *req, 0, out))
    return false;
  m.image_memory = *out;
  if (!d.call("vkBindImageMemory", {m.device, m.image, m.image_memory, 0})) return false;

  // 4 x 4 texels of 4 bytes: 64 bytes, enough for one tightly packed copy of the whole image.
  const u64 bytes = kSize * kSize * 4;
  auto* buffer_info = d.arena.make<VkBufferCreateInfo>();
  buffer_info->sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  buffer_info->size = bytes;
  buffer_info->usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (!d.call("vkCreateBuffer", {m.device, a(buffer_info), 0, a(out)})) return false;
  m.buffer = *out;
  if (!d.run("vkGetBufferMemoryRequirements", {m.device, m.buffer, a(req)}) ||
      !allocate(d, m.device, *props, *req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                out))
    return false;
  m.buffer_memory = *out;
  if (!d.call("vkBindBufferMemory", {m.device, m.buffer, m.buffer_memory, 0})) return false;

  auto* pool_info = d.arena.make<VkCommandPoolCreateInfo>();
  pool_info->sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool_info->queueFamilyIndex = family;
  if (!d.call("vkCreateCommandPool", {m.device, a(pool_info), 0, a(out)})) return false;
  m.pool = *out;
  auto* alloc_info = d.arena.make<VkCommandBufferAllocateInfo>();
  alloc_info->sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc_info->commandPool = reinterpret_cast<VkCommandPool>(m.pool);
  alloc_info->level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc_info->commandBufferCount = 1;
  // One primary command buffer, used once and left for the pool's destruction to free.
  if (!d.call("vkAllocateCommandBuffers", {m.device, a(alloc_info), a(out)})) return false;
  const u64 cmd = *out;

  auto* begin = d.arena.make<VkCommandBufferBeginInfo>();
  begin->sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin->flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (!d.call("vkBeginCommandBuffer", {cmd, a(begin)})) return false;

  // The first barrier moves the image from UNDEFINED to TRANSFER_DST for the clear, the second
  // from TRANSFER_DST to TRANSFER_SRC for the copy, and a buffer barrier makes the copy's writes
  // visible to host reads before the memory is mapped.
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  auto* to_clear = d.arena.make<VkImageMemoryBarrier>();
  to_clear->sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  to_clear->dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_clear->oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  to_clear->newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  to_clear->srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_clear->dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_clear->image = reinterpret_cast<VkImage>(m.image);
  to_clear->subresourceRange = range;
  auto* to_copy = d.arena.make<VkImageMemoryBarrier>();
  *to_copy = *to_clear;
  to_copy->srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_copy->dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  to_copy->oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  to_copy->newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  auto* to_host = d.arena.make<VkBufferMemoryBarrier>();
  to_host->sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  to_host->srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_host->dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  to_host->srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_host->dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_host->buffer = reinterpret_cast<VkBuffer>(m.buffer);
  to_host->size = VK_WHOLE_SIZE;
  auto* colour = d.arena.make<VkClearColorValue>();
  std::memcpy(colour->float32, kClear, sizeof kClear);
  auto* clear_range = d.arena.make<VkImageSubresourceRange>();
  *clear_range = range;
  auto* region = d.arena.make<VkBufferImageCopy>();
  // bufferOffset, bufferRowLength and bufferImageHeight stay 0 from the arena, so the texels land
  // packed from the buffer's start, 16 bytes per row.
  region->imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region->imageExtent = {kSize, kSize, 1};

  // vkCmdPipelineBarrier has ten parameters: the image barriers' count and array are
  // its ninth and tenth, on the stack.
  const u64 barrier = d.fn("vkCmdPipelineBarrier");
  const u64 transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
  if (!barrier) return false;
  // The first eight arguments go in x0 to x7: command buffer, source and destination stages,
  // dependency flags, then the memory and buffer barrier counts and arrays, which are all 0 here.
  guest::call_with_stack(d.cpu, barrier, {cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, transfer, 0, 0, 0, 0, 0},
                         {1, a(to_clear)});
  if (!d.run("vkCmdClearColorImage",
             {cmd, m.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, a(colour), 1, a(clear_range)}))
    return false;
  guest::call_with_stack(d.cpu, barrier, {cmd, transfer, transfer, 0, 0, 0, 0, 0}, {1, a(to_copy)});
  if (!d.run("vkCmdCopyImageToBuffer", {cmd, m.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m.buffer, 1, a(region)}))
    return false;
  // This barrier is the buffer one, so its count and array take the seventh and eighth register
  // slots and the image barrier pair on the stack is 0, 0.
  guest::call_with_stack(d.cpu, barrier, {cmd, transfer, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, 0, 1, a(to_host)}, {0, 0});
  if (!d.call("vkEndCommandBuffer", {cmd})) return false;

  auto* commands = d.arena.make<u64>();
  *commands = cmd;
  auto* submit = d.arena.make<VkSubmitInfo>();
  submit->sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit->commandBufferCount = 1;
  submit->pCommandBuffers = reinterpret_cast<const VkCommandBuffer*>(commands);
  if (!d.run("vkGetDeviceQueue", {m.device, family, 0, a(out)})) return false;
  // The queue is kept in m so that present_frames submits and presents on it.
  const u64 queue = m.queue = *out;
  // Waiting for the queue to go idle is what makes the buffer's contents final before vkMapMemory
  // hands its address back in out.
  if (!d.call("vkQueueSubmit", {queue, 1, a(submit), 0}) || !d.call("vkQueueWaitIdle", {queue})) return false;

  if (!d.call("vkMapMemory", {m.device, m.buffer_memory, 0, VK_WHOLE_SIZE, 0, a(out)})) return false;
  const auto* texels = reinterpret_cast<const unsigned char*>(*out);
  // Each texel prints as a space and 8 hex digits, so 16 texels need 144 characters plus a NUL.
  // Each snprintf may write 10 bytes, and the next texel's leading space overwrites the NUL the
  // previous one left.
  char text[kSize * kSize * 9 + 1] = {};
  bool exact = true;
  for (u32 i = 0; i < kSize * kSize; ++i) {
    const unsigned char* t = texels + 4 * i;
    std::snprintf(text + 9 * i, 10, " %02x%02x%02x%02x", t[0], t[1], t[2], t[3]);
    // The comparison skips the leading space; one texel that differs makes the whole read-back
    // inexact, while the text of every texel is still logged.
    exact = exact && std::strncmp(text + 9 * i + 1, kExpected, 8) == 0;
  }
  // The read-back result does not depend on unmapping; the data has already been formatted into
  // text.
  d.run("vkUnmapMemory", {m.device, m.buffer_memory});
  d.say("demo: vk read back %ux%u:%s", kSize, kSize, text);
  return exact;
}

// Makes the swapchain and presents frames.count frames, each cleared to its own colour.
bool present_frames(Demo& d, Made& m, const Frames& frames, VkExtent2D current) {
  u64* out = d.arena.make<u64>();
  auto* info = d.arena.make<VkSwapchainCreateInfoKHR>();
  if (!out || !info) return false;
  info->sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info->surface = reinterpret_cast<VkSurfaceKHR>(m.surface);
  info->minImageCount = frames.images;
  info->imageFormat = frames.format;
  info->imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  // The given extent is used only when both its sides are nonzero, so 1280 x 0 falls back to the
  // surface's current extent.
  info->imageExtent = frames.extent.width && frames.extent.height ? frames.extent : current;
  info->imageArrayLayers = 1;
  info->imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info->imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info->preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  info->compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info->presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info->clipped = VK_TRUE;
  if (!d.call("vkCreateSwapchainKHR", {m.device, a(info), 0, a(out)})) return false;
  m.swapchain = *out;
  auto* count = d.arena.make<u32>();
  // count goes in as the capacity of images, 8, and comes back as the number written. A swapchain
  // with more images than that gives VK_INCOMPLETE, which call counts as a failure.
  auto* images = static_cast<u64*>(d.arena.take(kMaxImages * sizeof(u64)));
  *count = kMaxImages;
  if (!d.call("vkGetSwapchainImagesKHR", {m.device, m.swapchain, a(count), a(images)})) return false;
  const u32 image_count = *count;
  d.say("demo: vk swapchain %ux%u, %u images", info->imageExtent.width, info->imageExtent.height, image_count);

  auto* semaphore_info = d.arena.make<VkSemaphoreCreateInfo>();
  semaphore_info->sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  auto* fence_info = d.arena.make<VkFenceCreateInfo>();
  fence_info->sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (!d.call("vkCreateSemaphore", {m.device, a(semaphore_info), 0, a(out)})) return false;
  // acquired is signalled by each acquire and waited on by that frame's submit, so a single
  // semaphore serves every frame.
  m.acquired = *out;
  // One per image: a present may still wait on the one of the image it shows.
  for (u32 i = 0; i < image_count; ++i) {
    if (!d.call("vkCreateSemaphore", {m.device, a(semaphore_info), 0, a(out)})) return false;
    m.drawn[i] = *out;
  }
  if (!d.call("vkCreateFence", {m.device, a(fence_info), 0, a(out)})) return false;
  // The fence starts unsignalled; each frame's submit signals it and the frame then waits for it
  // and resets it.
  m.fence = *out;

  // The records every frame fills again.
  auto* index = d.arena.make<u32>();
  // Allocated once and pointed into again each frame, so the loop only rewrites the fields that
  // change.
  auto* alloc_info = d.arena.make<VkCommandBufferAllocateInfo>();
  alloc_info->sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc_info->commandPool = reinterpret_cast<VkCommandPool>(m.pool);
  alloc_info->level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc_info->commandBufferCount = 1;
  auto* begin = d.arena.make<VkCommandBufferBeginInfo>();
  begin->sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin->flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  auto* to_clear = d.arena.make<VkImageMemoryBarrier>();
  auto* to_present = d.arena.make<VkImageMemoryBarrier>();
  auto* colour = d.arena.make<VkClearColorValue>();
  auto* range = d.arena.make<VkImageSubresourceRange>();
  auto* cb = d.arena.make<u64>();
  auto* stage = d.arena.make<VkPipelineStageFlags>();
  auto* submit = d.arena.make<VkSubmitInfo>();
  auto* present = d.arena.make<VkPresentInfoKHR>();
  auto* fences = d.arena.make<u64>();
  // present and fences are the last blocks taken, so if they exist every block before them exists
  // too, as the arena hands out in order and never frees.
  if (!present || !fences) return false;
  *range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
  *fences = m.fence;
  const u64 barrier = d.fn("vkCmdPipelineBarrier");
  if (!barrier) return false;
  const u64 transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;

  // Frames are numbered from 1, and that number picks each frame's colour; a count of 0 presents
  // nothing and still succeeds.
  for (u32 n = 1; n <= frames.count; ++n) {
    // The timeout ~0 waits without limit, and no fence is given, only the acquired semaphore.
    if (!d.call("vkAcquireNextImageKHR", {m.device, m.swapchain, ~u64(0), m.acquired, 0, a(index)})) return false;
    const u32 i = *index;
    d.say("demo: vk frame %u image %u", n, i);
    // The index is checked before it is used with images and drawn, both of which hold only
    // kMaxImages entries.
    if (i >= image_count) return false;
    if (!d.call("vkAllocateCommandBuffers", {m.device, a(alloc_info), a(cb)}) ||
        !d.call("vkBeginCommandBuffer", {*cb, a(begin)}))
      return false;
    // The clear barrier starts from UNDEFINED every frame, which drops whatever the image held
    // before; nothing is lost because the clear covers the whole image.
    to_clear->sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    to_clear->srcAccessMask = 0;
    to_clear->dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_clear->oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    to_clear->newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    to_clear->srcQueueFamilyIndex = to_clear->dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_clear->image = reinterpret_cast<VkImage>(images[i]);
    to_clear->subresourceRange = *range;
    *to_present = *to_clear;
    to_present->srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_present->dstAccessMask = 0;
    to_present->oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    to_present->newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    unsigned char bgra[4];
    guest_vk_demo::frame_colour(n, bgra);
    // frame_colour gives its bytes in B, G, R, A order, and the clear value wants R, G, B, A
    // floats, so the first and third bytes swap places as they are scaled to 0..1.
    colour->float32[0] = bgra[2] / 255.0f;
    colour->float32[1] = bgra[1] / 255.0f;
    colour->float32[2] = bgra[0] / 255.0f;
    colour->float32[3] = bgra[3] / 255.0f;
    guest::call_with_stack(d.cpu, barrier, {*cb, transfer, transfer, 0, 0, 0, 0, 0}, {1, a(to_clear)});
    if (!d.run("vkCmdClearColorImage",
               {*cb, images[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, a(colour), 1, a(range)}))
      return false;
    // The image moves to PRESENT_SRC after the clear, at the bottom of the pipe, with no later
    // access in this buffer.
    guest::call_with_stack(d.cpu, barrier, {*cb, transfer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, 0, 0, 0},
                           {1, a(to_present)});
    if (!d.call("vkEndCommandBuffer", {*cb})) return false;
    *submit = {};
    submit->sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit->waitSemaphoreCount = 1;
    submit->pWaitSemaphores = reinterpret_cast<const VkSemaphore*>(&m.acquired);
    // The submit waits on acquired only at the transfer stage, where the clear writes the image.
    submit->pWaitDstStageMask = stage;
    submit->commandBufferCount = 1;
    submit->pCommandBuffers = reinterpret_cast<const VkCommandBuffer*>(cb);
    submit->signalSemaphoreCount = 1;
    // drawn is chosen by image index, so a present still waiting on one image's semaphore never
    // shares it with a later frame that shows a different image.
    submit->pSignalSemaphores = reinterpret_cast<const VkSemaphore*>(&m.drawn[i]);
    if (!d.call("vkQueueSubmit", {m.queue, 1, a(submit), m.fence})) return false;
    *present = {};
    present->sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present->waitSemaphoreCount = 1;
    present->pWaitSemaphores = reinterpret_cast<const VkSemaphore*>(&m.drawn[i]);
    present->swapchainCount = 1;
    present->pSwapchains = reinterpret_cast<const VkSwapchainKHR*>(&m.swapchain);
    present->pImageIndices = index;
    // Waiting for the fence before the next frame ensures this frame's submit has finished, so the
    // command buffer can be freed and the acquired semaphore is free to be signalled again.
    if (!d.call("vkQueuePresentKHR", {m.queue, a(present)}) ||
        !d.call("vkWaitForFences", {m.device, 1, a(fences), VK_TRUE, ~u64(0)}) ||
        !d.call("vkResetFences", {m.device, 1, a(fences)}))
      return false;
    d.run("vkFreeCommandBuffers", {m.device, m.pool, 1, a(cb)});
  }
  d.say("demo: vk presented %u frames", frames.count);
  return true;
}

void destroy(Demo& d, const Made& m) {
  if (m.device) {
    // The wait lets the device finish all work before anything it may use is destroyed; its result
    // is ignored and the teardown goes on either way.
    d.call("vkDeviceWaitIdle", {m.device});
    if (m.swapchain) d.run("vkDestroySwapchainKHR", {m.device, m.swapchain, 0});
    for (u64 s : m.drawn)
      if (s) d.run("vkDestroySemaphore", {m.device, s, 0});
    if (m.acquired) d.run("vkDestroySemaphore", {m.device, m.acquired, 0});
    if (m.fence) d.run("vkDestroyFence", {m.device, m.fence, 0});
    // Destroying the pool also frees the command buffer record_and_read allocated from it.
    if (m.pool) d.run("vkDestroyCommandPool", {m.device, m.pool, 0});
    if (m.buffer) d.run("vkDestroyBuffer", {m.device, m.buffer, 0});
    if (m.buffer_memory) d.run("vkFreeMemory", {m.device, m.buffer_memory, 0});
    if (m.image) d.run("vkDestroyImage", {m.device, m.image, 0});
    if (m.image_memory) d.run("vkFreeMemory", {m.device, m.image_memory, 0});
    d.run("vkDestroyDevice", {m.device, 0});
  }
  // The surface and instance go last, after the device, because both came from the instance; the
  // surface is still destroyed when no device was made.
  if (m.surface) d.run("vkDestroySurfaceKHR", {m.instance, m.surface, 0});
  if (m.instance) d.run("vkDestroyInstance", {m.instance, 0});
}

bool vk_run(Demo& d, Made& m, u64 window, const Frames& frames) {
  auto* app = d.arena.make<VkApplicationInfo>();
  app->sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app->pApplicationName = d.arena.text("orbel demo");
  app->apiVersion = VK_API_VERSION_1_1;
  // Two 8-byte slots, the size of a guest pointer, for the two instance extension names.
  auto* names = static_cast<const char**>(d.arena.take(2 * sizeof(u64)));
  names[0] = d.arena.text("VK_KHR_surface");
  names[1] = d.arena.text("VK_NN_vi_surface");
  auto* info = d.arena.make<VkInstanceCreateInfo>();
  info->sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info->pApplicationInfo = app;
  info->enabledExtensionCount = 2;
  info->ppEnabledExtensionNames = names;
  u64* out = d.arena.make<u64>();
  u32* count = d.arena.make<u32>();
  if (!d.call("vkCreateInstance", {a(info), 0, a(out)})) return false;
  m.instance = d.instance = *out;

  *count = 1;
  if (!d.call("vkEnumeratePhysicalDevices", {m.instance, a(count), a(out)}) || *count != 1) return false;
  const u64 physical = *out;
  // At most three families are read, and the first that has the graphics bit is chosen.
  auto* families = static_cast<VkQueueFamilyProperties*>(d.arena.take(3 * sizeof(VkQueueFamilyProperties)));
  *count = 3;
  if (!d.run("vkGetPhysicalDeviceQueueFamilyProperties", {physical, a(count), a(families)})) return false;
  u32 family = 0;
  while (family < *count && !(families[family].queueFlags & VK_QUEUE_GRAPHICS_BIT)) ++family;
  if (family == *count) {
    d.say("demo: vk no graphics queue among %u families", *count);
    return false;
  }

  auto* vi = d.arena.make<ViSurfaceCreateInfo>();
  vi->s_type = kViSurfaceCreateInfo;
  vi->window = reinterpret_cast<void*>(window);
  if (!d.call("vkCreateViSurfaceNN", {m.instance, a(vi), 0, a(out)})) return false;
  m.surface = *out;
  auto* supported = d.arena.make<VkBool32>();
  auto* caps = d.arena.make<VkSurfaceCapabilitiesKHR>();
  // Whether the family supports the surface is only reported, never required; the capabilities
  // give the current extent that present_frames falls back to.
  if (!d.call("vkGetPhysicalDeviceSurfaceSupportKHR", {physical, family, m.surface, a(supported)}) ||
      !d.call("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", {physical, m.surface, a(caps)}))
    return false;
  d.say("demo: vk surface %llx: family %u supported %u, extent %ux%u, %u to %u images",
        (unsigned long long)m.surface, family, *supported, caps->currentExtent.width, caps->currentExtent.height,
        caps->minImageCount, caps->maxImageCount);

  auto* priority = d.arena.make<float>();
  *priority = 1.0f;
  auto* queue = d.arena.make<VkDeviceQueueCreateInfo>();
  queue->sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue->queueFamilyIndex = family;
  queue->queueCount = 1;
  queue->pQueuePriorities = priority;
  auto* device_info = d.arena.make<VkDeviceCreateInfo>();
  device_info->sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info->queueCreateInfoCount = 1;
  device_info->pQueueCreateInfos = queue;
  auto* device_extensions = static_cast<const char**>(d.arena.take(sizeof(u64)));
  device_extensions[0] = d.arena.text("VK_KHR_swapchain");
  device_info->enabledExtensionCount = 1;
  device_info->ppEnabledExtensionNames = device_extensions;
  if (!d.call("vkCreateDevice", {physical, a(device_info), 0, a(out)})) return false;
  m.device = *out;
  if (!record_and_read(d, m, physical, family)) return false;
  // present_frames runs only after the read-back succeeded, and it uses the command pool and queue
  // that record_and_read left in m.
  return present_frames(d, m, frames, caps->currentExtent);
}

}  // namespace

// x0: a work area of 64 KiB in the heap, x1: the native window, x2: the swapchain's
// image count, x3: its extent (width in the low 32 bits, height in the high; 0: the
// surface's current extent), x4: its VkFormat, x5: the frames to present. Answers x0 = 1
// when the colour read back is exact and every frame was presented, else 0 (the step
// that failed is said).
GUEST_FUNCTION(kMain, "vk_demo", vk_demo) {
  // The buffers start null and are taken from the arena before any say or lookup, so they sit at
  // offsets 0 and 256 of the work area.
  Demo d{cpu, Arena{cpu.x[0]}, nullptr, nullptr};
  const u64 window = cpu.x[1];
  // x3 holds the extent as two halves, so 0x000002D0'00000500 becomes 1280 x 720.
  const Frames frames{u32(cpu.x[2]), {u32(cpu.x[3]), u32(cpu.x[3] >> 32)}, VkFormat(cpu.x[4]), u32(cpu.x[5])};
  d.line = static_cast<char*>(d.arena.take(256));
  d.name = static_cast<char*>(d.arena.take(64));
  Made made;
  const bool ok = vk_run(d, made, window, frames);
  // destroy runs whether or not the run got through, tearing down whatever handles m had recorded
  // by then.
  destroy(d, made);
  cpu.x[0] = ok ? 1 : 0;
}
