// Texture dumps: textures listed in NX_DUMP_TEXTURES or queued by the draw path, by
// texture address, copied through the scratch image into the "frames" folder after a
// blocking submission of their own.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/diag/diag_parse.h"
#include "nvn/diag/dump_scratch.h"
#include "nvn/nvn_debug.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

// Addresses queued by debug_dump_add. The next debug_dump_textures call consumes and clears them.
std::vector<u64> g_dump_extra;

namespace {

using ull = unsigned long long;

// The addresses are parsed as hexadecimal.
std::vector<u64> dump_list() { return parse_number_list(plat::env("NX_DUMP_TEXTURES").value_or(""), 16); }

// One command pool, buffer and fence, created once and reused for every dump.
struct DumpCommands {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  bool tried = false;
};

// Creation is attempted only once. Any failure, including a failed buffer allocation that leaves
// the fence null, makes every later call return false.
bool make_commands(DumpCommands& c) {
  if (c.tried) return c.fence != VK_NULL_HANDLE;
  c.tried = true;
  VkDevice d = vk_device();
  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = vk_queue_family();
  if (p_vkCreateCommandPool(d, &pool, nullptr, &c.pool) != VK_SUCCESS) return false;
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = c.pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (p_vkAllocateCommandBuffers(d, &alloc, &c.cb) != VK_SUCCESS) return false;
  VkFenceCreateInfo fence{};
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (p_vkCreateFence(d, &fence, nullptr, &c.fence) != VK_SUCCESS) c.fence = VK_NULL_HANDLE;
  return c.fence != VK_NULL_HANDLE;
}

// Submits the recorded buffer and waits for it within the hang limit.
bool run(const DumpCommands& c) {
  VkDevice d = vk_device();
  // The fence is reused and stays signalled after the previous wait, so it must be reset before
  // this submission.
  p_vkResetFences(d, 1, &c.fence);
  if (queue_submit_one(c.cb, VK_NULL_HANDLE, VK_NULL_HANDLE, c.fence) != VK_SUCCESS) {
    log("nvn: dump: vkQueueSubmit failed");
    return false;
  }
  // A failed or timed-out wait is handed to gpu_hung with this label.
  if (p_vkWaitForFences(d, 1, &c.fence, VK_TRUE, gpu_hang_ns()) != VK_SUCCESS) gpu_hung("texture dump");
  return true;
}

bool is_raw_format(VkFormat f) { return f == VK_FORMAT_R16G16_SFLOAT || f == VK_FORMAT_R32_SFLOAT; }

void dump_one(DumpCommands& c, u64 address, u64 frame) {
  GpuImage* image = image_of(address);
  // The state line is logged for every listed address, including those skipped just below.
  const char* state = !image || !image->image                      ? "no image"
                      : image->layout == VK_IMAGE_LAYOUT_UNDEFINED ? "undefined"
                                                                   : "ok";
  log("nvn: dump %llx at %llu: %s", ull(address), ull(frame), state);
  if (!image || !image->image || image->layout == VK_IMAGE_LAYOUT_UNDEFINED ||
      !(image->aspect & VK_IMAGE_ASPECT_COLOR_BIT))
    return;
  // NX_DUMP_RAW is read on every dump, not cached. Raw dumps accept only the two formats of
  // is_raw_format.
  const bool raw = plat::env("NX_DUMP_RAW").has_value();
  if (raw && !is_raw_format(image->format)) {
    log("nvn: raw dump skipped texture %llx with unsupported VkFormat %u", ull(address), u32(image->format));
    return;
  }
  if (!raw) {
    if (const char* why = blit_refusal(image->format)) {
      log("nvn: dump skipped texture %llx with VkFormat %u: %s", ull(address), u32(image->format), why);
      return;
    }
  }
  Scratch s;
  // The region covers the whole image from 0,0 at the image's own width and height.
  const Region all{0, 0, image->width, image->height};
  if (make_scratch(s, all.w, all.h)) {
    // Each texture gets its own recording, submission and wait, so n textures cost n blocking
    // round trips.
    p_vkResetCommandBuffer(c.cb, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(c.cb, &begin);
    const VkImageLayout was = image->layout;
    transition(c.cb, *image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    record_scratch_copy(c.cb, *image, all, s, raw);
    // The previous layout is restored. It is never UNDEFINED here, because such images returned
    // above.
    transition(c.cb, *image, was);
    // A file is written only when recording ended and the wait was reached. Otherwise the copy is
    // simply discarded.
    if (p_vkEndCommandBuffer(c.cb) == VK_SUCCESS && run(c)) {
      if (raw)
        write_raw(s, all.w, all.h, u32(image->format), frame, address);
      else
        write_ppm(s, all.w, all.h, frame, address);
    }
  }
  // The scratch is freed on every path, including a failed make_scratch.
  free_scratch(s);
}

}  // namespace

void debug_dump_add(u64 texture) {
  // Address 0 and addresses already queued are ignored. The check is a linear search.
  if (texture == 0 || std::find(g_dump_extra.begin(), g_dump_extra.end(), texture) != g_dump_extra.end()) return;
  g_dump_extra.push_back(texture);
}

void debug_dump_textures(u64 frame) {
  static const std::vector<u64> fixed = dump_list();
  static DumpCommands commands;
  std::vector<u64> list = fixed;
  list.insert(list.end(), g_dump_extra.begin(), g_dump_extra.end());
  // The extras are cleared before the device check, so addresses queued before the device exists
  // are dropped, not kept for later.
  g_dump_extra.clear();
  // A present before the device is up has nothing to dump from.
  if (list.empty() || !vk_device() || !make_commands(commands)) return;
  for (u64 address : list) dump_one(commands, address, frame);
}

void debug_dump_requested(u64 frame) {
  // Read once. NX_DUMP_TARGET_EVERY is base 10, and frame_dump_every() is the fallback. With 60,
  // frames 60, 120 and so on dump; frame 0 and an interval of 0 never do.
  static const u64 every = [] {
    const auto v = plat::env("NX_DUMP_TARGET_EVERY");
    return v ? u64(std::strtoull(v->c_str(), nullptr, 10)) : u64(frame_dump_every());
  }();
  if (frame != 0 && every != 0 && frame % every == 0) debug_dump_textures(frame);
}

}  // namespace nx::nvn
