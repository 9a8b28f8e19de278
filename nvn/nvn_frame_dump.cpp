// Frame dumps: the image about to be presented, copied into a read-back buffer inside
// the present's own command buffer and written as a PPM once that submission is done.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/diag/diag_parse.h"
#include "nvn/nvn_debug.h"
#include "nvn/resources/device_buffer.h"
#include "nvn/resources/gpu_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tools/diag_file.h"
#include "tools/play.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

struct Readback {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  u64 capacity = 0;
} g_readback;

// Set once a dump could not be written (the disk near full or failing): no more dumps,
// whatever count was asked for.
bool g_dumps_stopped = false;

bool grow_readback(u64 size) {
  if (g_readback.capacity >= size) return true;
  VkDevice d = vk_device();
  if (g_readback.buffer) p_vkDestroyBuffer(d, g_readback.buffer, nullptr);
  if (g_readback.memory) p_vkFreeMemory(d, g_readback.memory, nullptr);
  g_readback = Readback{};
  // On failure the frame goes on undumped; the next dump tries again.
  if (!make_device_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                          VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, g_readback.buffer,
                          g_readback.memory)) {
    g_readback = Readback{};
    return false;
  }
  g_readback.capacity = size;
  return true;
}

}  // namespace

u32 frame_dump_every() {
  static const u32 n = [] {
    auto v = plat::env("NX_DUMP_FRAMES");
    return v ? u32(std::strtoul(v->c_str(), nullptr, 10)) : 0u;
  }();
  return n;
}

bool frame_dump_due(u64 present, u64 frame) {
  static u64 left = 0, next_check = 0, every = 2;
  static std::string said;
  if (g_dumps_stopped) return false;
  std::string shot;
  if (play::take_shot(shot, frame)) {
    log("play: shot %s in frames/%05llu.ppm", shot.c_str(), (unsigned long long)present);
    return true;
  }
  if (present >= next_check) {
    next_check = present + 60;
    const std::string path = plat::data_root() + "/dump_frames";
    DumpFrames request;
    std::string error;
    const DumpRequest taken = take_dump_request(path, request, error);
    if (taken == DumpRequest::taken) {
      left = request.count;
      every = request.every;
      log("dump_frames: the next %llu frames, every %llu (from present %llu)", (unsigned long long)left,
          (unsigned long long)every, (unsigned long long)present);
    } else if (taken == DumpRequest::refused && error != said) {
      // Said once per kind: a folder or pipe of that name stays there.
      said = error;
      log("dump_frames: %s is no request (%s): ignored", path.c_str(), error.c_str());
    }
  }
  if (left > 0 && present % every == 0) {
    left -= 1;
    return true;
  }
  const u32 n = frame_dump_every();
  return n != 0 && present % n == 0;
}

bool frame_dump_record(VkCommandBuffer cb, GpuImage& image) {
  if (image.format != VK_FORMAT_R8G8B8A8_UNORM && image.format != VK_FORMAT_R8G8B8A8_SRGB &&
      image.format != VK_FORMAT_B8G8R8A8_UNORM)
    return false;
  if (!grow_readback(u64(image.width) * image.height * 4)) return false;
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {image.width, image.height, 1};
  p_vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_readback.buffer, 1, &copy);
  return true;
}

void frame_dump_write(const GpuImage& image, u64 number) {
  if (!g_readback.memory) return;
  void* mapped = nullptr;
  if (p_vkMapMemory(vk_device(), g_readback.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS || !mapped) return;
  const std::string dir = plat::data_root() + "/frames";
  plat::make_dirs(dir);
  char name[32];
  std::snprintf(name, sizeof name, "/%05llu.ppm", (unsigned long long)number);
  tools::DiagFile f;
  if (f.open(dir + name, "wb", "nvn: frame dump")) {
    f.print("P6\n%u %u\n255\n", image.width, image.height);
    const bool bgra = image.format == VK_FORMAT_B8G8R8A8_UNORM;
    const u8* src = static_cast<const u8*>(mapped);
    std::vector<u8> row(u64(image.width) * 3);
    for (u32 y = 0; y < image.height && f.is_open(); ++y) {
      for (u32 x = 0; x < image.width; ++x) {
        const u8* t = src + (u64(y) * image.width + x) * 4;
        row[x * 3 + 0] = bgra ? t[2] : t[0];
        row[x * 3 + 1] = t[1];
        row[x * 3 + 2] = bgra ? t[0] : t[2];
      }
      f.write(row.data(), row.size());
    }
  }
  if (!f.close()) g_dumps_stopped = true;
  p_vkUnmapMemory(vk_device(), g_readback.memory);
}

}  // namespace nx::nvn
