/*
 * Sets up the GPU diagnostics fixture and provides the picture helpers its tests use. SetUp makes
 * the two keyed programs and records how far the run log reaches, so each new_log call returns
 * only what was logged since SetUp or the previous call. make_textures and depth_never_start set
 * replay state and targets before a test submits its own commands. texture_with fills level 0 of a
 * texture through an upload buffer. The free helpers read dumped PPM files, turn read-back texels
 * into RGB pictures and count pixels that differ.
 */
#include "tests/replay/gpu_diag_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::test {

void GpuDiag::SetUp() {
  UwFixture::SetUp();
  a_ = keyed_program(5, kCoverSample);
  b_ = keyed_program(6, kCoverGreen);
  nx::log("test: gpu diagnostics");
  // Taken after the marker line is logged, so the first new_log starts past it.
  log_at_ = run_log().size();
}

std::string GpuDiag::new_log() {
  const std::string all = run_log();
  // If the log is now shorter than log_at_, min makes substr start at its end and return an empty
  // string instead of throwing.
  const std::string out = all.substr(std::min(log_at_, all.size()));
  log_at_ = all.size();
  return out;
}

void GpuDiag::make_textures() {
  nvn::replay::g_state.channel_mask[0] = 0xf;
  nvn::replay::g_state.polygon.polygon_mode = 2;
  target_ = uw_texture(16, 16, 0, true);
  source_ = uw_texture(4, 4, 0, true);
  const float red[4] = {1, 0, 0, 1};
  submit({list({set_targets({source_}, 0), clear_colour(0, red)})});
}

std::vector<nvn::Cmd> GpuDiag::depth_never_start() {
  make_textures();
  const u64 depth = texture(16, 16, kDepth32, true);
  auto& ds = nvn::replay::g_state.depth_stencil;
  ds = {};
  ds.depth_test = 1;
  ds.depth_func = 1;  // never
  return {set_targets({target_}, depth), clear_depth(1.0f, 0x1)};
}

u64 GpuDiag::texture_with(u64 address, u32 w, u32 h, u32 nvn_format, const std::vector<u8>& bytes, bool target) {
  texture_at(address, w, h, nvn_format, 0, target, 1);
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  nvn::GpuImage* image = nvn::image_of(address);
  // With no image at the address, the address is returned and nothing is uploaded.
  if (!image) return address;
  VkCommandBuffer cb = begin_work();
  nvn::Upload up = nvn::upload_alloc(bytes.size(), 16);
  EXPECT_NE(up.buffer, VK_NULL_HANDLE);
  std::memcpy(up.host, bytes.data(), bytes.size());
  // The image must be in transfer-destination layout for the copy, then in shader-read layout so
  // later draws can sample it.
  nvn::transition(cb, *image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy copy{};
  copy.bufferOffset = up.offset;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {w, h, 1};
  vk::p_vkCmdCopyBufferToImage(cb, up.buffer, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  nvn::transition(cb, *image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  end_work();
  return address;
}

u32 nvn_format_of(VkFormat format) {
  // Returns the first NVN format number in 1..0x1ff that maps to this Vulkan format, so a format
  // with several matches gives the lowest.
  for (u32 f = 1; f < 0x200; ++f)
    if (nvn::vk_format(f) == u32(format)) return f;
  return 0;
}

std::string frames_dir() { return plat::data_root() + "/frames"; }

void clear_frames() {
  std::error_code ec;
  std::filesystem::remove_all(frames_dir(), ec);
}

std::vector<u8> file_bytes(const std::string& path) {
  std::vector<u8> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    u8 buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

bool read_ppm(const std::string& path, Picture& out) {
  const std::vector<u8> bytes = file_bytes(path);
  unsigned w = 0, h = 0, max = 0;
  int header = 0;
  const std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  // %n stores the header length and is not counted in the return value of 3. For example, "P6\n16
  // 16\n255\n" gives header 13. Only the first 64 bytes are scanned.
  if (std::sscanf(text.c_str(), "P6\n%u %u\n%u\n%n", &w, &h, &max, &header) != 3 || max != 255) return false;
  // The rest must be exactly 3 bytes a pixel: 16 x 16 needs 13 + 768 = 781 bytes.
  if (bytes.size() != size_t(header) + u64(w) * h * 3) return false;
  out.width = w;
  out.height = h;
  out.rgb.assign(bytes.begin() + header, bytes.end());
  return true;
}

Picture picture_of(const std::vector<u32>& texels, u32 width, u32 height) {
  Picture p;
  p.width = width;
  p.height = height;
  for (u64 i = 0; i < u64(width) * height && i < texels.size(); ++i)
    for (int c = 0; c < 3; ++c) p.rgb.push_back(u8(texels[i] >> (8 * c)));
  return p;
}

u64 pictures_differ(const Picture& got, const Picture& want, int tolerance, const std::string& name) {
  u64 off = 0;
  if (got.width != want.width || got.height != want.height || got.rgb.size() != want.rgb.size()) {
    // A size mismatch reports the largest count instead of comparing pixels.
    off = ~0ull;
  } else {
    for (size_t i = 0; i < got.rgb.size(); i += 3)
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(got.rgb[i + c]) - int(want.rgb[i + c])) > tolerance) {
          ++off;
          // Each pixel is counted once, however many of its channels differ.
          break;
        }
  }
  if (off) {
    if (!got.rgb.empty()) save_png(got, name + "_got");
    if (!want.rgb.empty()) save_png(want, name + "_want");
  }
  return off;
}

}  // namespace nx::test
