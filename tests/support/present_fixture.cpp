#include "tests/support/present_fixture.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "tests/support/wait.h"
#include "vk/vk_gen.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace nx::test {

using namespace nx::vk;

namespace {

std::string g_fbdir;

u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

bool file_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

VkCommandBuffer begin_work() {
  EXPECT_TRUE(nvn::begin(false));
  return nvn::sync_cb();
}

void end_work() {
  if (nvn::async_gpu()) {
    nvn::frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    nvn::frame_wait_all();
  } else {
    EXPECT_TRUE(nvn::end_and_wait(VK_NULL_HANDLE, VK_NULL_HANDLE));
  }
}

bool start_display(u32 w, u32 h, std::string& why) {
  static bool started = false;
  if (started) return true;
  if (!file_exists("/usr/bin/Xvfb")) {
    why = "Xvfb is not installed (apt package xvfb)";
    return false;
  }
  // Dumps of an earlier run would pass for this run's.
  std::filesystem::remove_all(plat::data_root() + "/frames");
  g_fbdir = plat::data_root() + "/screen";
  plat::make_dirs(g_fbdir);
  // Xvfb picks a free display itself and writes its number to the pipe.
  int fds[2];
  if (pipe(fds) != 0) {
    why = "pipe failed";
    return false;
  }
  const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
  const std::string fd = std::to_string(fds[1]);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Ends with the test, however the test ends; SIGTERM lets it remove its lock file.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    std::freopen("/dev/null", "w", stderr);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-fbdir",
          g_fbdir.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    why = "fork failed";
    return false;
  }
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty() || !wait_until([&] { return file_exists(g_fbdir + "/Xvfb_screen0"); })) {
    why = "Xvfb did not start";
    return false;
  }
  const std::string display = ":" + number;
  setenv("DISPLAY", display.c_str(), 1);
  started = true;
  plat::g_pc_settings.update([&](plat::PcMenuState& s) {
    s.width = s32(w);
    s.height = s32(h);
  });
  return true;
}

bool read_screen(Picture& out) {
  std::ifstream in(g_fbdir + "/Xvfb_screen0", std::ios::binary);
  std::vector<u8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 100) return false;
  const u32 header = be32(&f[0]);
  const u32 width = be32(&f[16]), height = be32(&f[20]);
  const u32 bpp = be32(&f[44]), stride = be32(&f[48]), ncolors = be32(&f[76]);
  const u64 start = header + u64(ncolors) * 12;
  if (bpp != 32 || start + u64(stride) * height > f.size()) return false;
  out.width = width;
  out.height = height;
  out.rgb.assign(u64(width) * height * 3, 0);
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      const u8* s = &f[start + u64(y) * stride + x * 4];  // B, G, R, X
      u8* d = &out.rgb[(u64(y) * width + x) * 3];
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  return true;
}

bool read_dump(u64 number, Picture& out) {
  if (number == 0) {
    // The latest game frame.
    for (u64 n = 1; n < 1000; ++n) {
      char probe[32];
      std::snprintf(probe, sizeof probe, "/frames/%05llu.ppm", (unsigned long long)n);
      if (file_exists(plat::data_root() + probe)) number = n;
    }
  }
  char name[32];
  std::snprintf(name, sizeof name, "/frames/%05llu.ppm", (unsigned long long)number);
  std::ifstream in(plat::data_root() + name, std::ios::binary);
  std::string magic;
  u32 w = 0, h = 0, max = 0;
  if (!(in >> magic >> w >> h >> max) || magic != "P6") return false;
  in.get();
  out.width = w;
  out.height = h;
  out.rgb.assign(u64(w) * h * 3, 0);
  return bool(in.read(reinterpret_cast<char*>(out.rgb.data()), std::streamsize(out.rgb.size())));
}

void save_png(const Picture& p, const std::string& name) {
  const std::string path = plat::env("NX_LOG").value_or("/tmp/x.log") + "." + name + ".png";
  stbi_write_png(path.c_str(), int(p.width), int(p.height), 3, p.rgb.data(), int(p.width * 3));
  std::fprintf(stderr, "picture written to %s\n", path.c_str());
}

const u8* quadrant_colour(u32 x, u32 y, u32 w, u32 h) {
  static const u8 k[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  return k[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)];
}

namespace {
u32 g_fill_w = 0, g_fill_h = 0;
void quadrants(u32 x, u32 y, u8* d) {
  const u8* c = quadrant_colour(x, y, g_fill_w, g_fill_h);
  d[0] = c[0];
  d[1] = c[1];
  d[2] = c[2];
  d[3] = 255;
}
}  // namespace

void make_quadrants(u64 handle, u32 w, u32 h) {
  g_fill_w = w;
  g_fill_h = h;
  make_picture(handle, w, h, quadrants);
}

Picture read_image(nvn::GpuImage& image) {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = u64(image.width) * image.height * 4;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  EXPECT_EQ(p_vkCreateBuffer(nvn::vk_device(), &info, nullptr, &buffer), VK_SUCCESS);
  VkMemoryRequirements req{};
  p_vkGetBufferMemoryRequirements(nvn::vk_device(), buffer, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = nvn::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                    VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  EXPECT_EQ(p_vkAllocateMemory(nvn::vk_device(), &alloc, nullptr, &memory), VK_SUCCESS);
  p_vkBindBufferMemory(nvn::vk_device(), buffer, memory, 0);
  VkCommandBuffer cb = begin_work();
  nvn::transition(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {image.width, image.height, 1};
  p_vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &copy);
  end_work();
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.rgb.resize(u64(p.width) * p.height * 3);
  void* mapped = nullptr;
  p_vkMapMemory(nvn::vk_device(), memory, 0, VK_WHOLE_SIZE, 0, &mapped);
  const u8* s = static_cast<const u8*>(mapped);
  for (u64 i = 0; i < u64(p.width) * p.height; ++i) std::memcpy(&p.rgb[i * 3], s + i * 4, 3);
  p_vkUnmapMemory(nvn::vk_device(), memory);
  p_vkDestroyBuffer(nvn::vk_device(), buffer, nullptr);
  p_vkFreeMemory(nvn::vk_device(), memory, nullptr);
  return p;
}

void make_picture(u64 handle, u32 w, u32 h, void (*fill)(u32 x, u32 y, u8* rgba), u32 nvn_format) {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  ASSERT_TRUE(nvn::init()) << run_log();
  nvn::Texture& t = nvn::make<nvn::Texture>(handle);
  t.target = 1;
  t.format = nvn_format;
  t.levels = 1;
  t.width = w;
  t.height = h;
  t.depth = 1;
  nvn::GpuImage* image = nvn::image_of(handle);
  ASSERT_NE(image, nullptr) << run_log();
  // Four clears of a staging copy would need four images: copy from host bytes instead.
  const u64 bytes = u64(w) * h * 4;
  VkCommandBuffer cb = begin_work();
  nvn::Upload up = nvn::upload_alloc(bytes, 16);
  ASSERT_NE(up.buffer, VK_NULL_HANDLE);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) fill(x, y, up.host + (u64(y) * w + x) * 4);
  nvn::transition(cb, *image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy copy{};
  copy.bufferOffset = up.offset;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {w, h, 1};
  p_vkCmdCopyBufferToImage(cb, up.buffer, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  end_work();
}

}  // namespace nx::test
