/*
 * Upscales a presented image in two compute passes, then blits the result 1:1 into the target:
 * edge-adaptive EASU writes an output-size intermediate, and RCAS sharpens it into a second
 * output-size image. fsr_record builds the pipelines, sampler and descriptor pool on first use and
 * remembers a failure in g_failed, so later frames skip without retrying. It rebuilds both work
 * images and their sets whenever the output extent changes. sRGB sources are read through cached
 * UNORM views of the same image, and fsr_forget_image must drop those views when the image goes.
 * easu_constants and rcas_constants supply the push constants as raw float and half bits.
 */
#include "nvn/device/nvn_fsr.h"

#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "fsr_easu_comp.h"
#include "fsr_rcas_comp.h"
#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_fxaa.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/device/present_settings.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

// The half-float tables, indexed by a float's sign and exponent (its top nine bits).
struct HalfTables {
  u16 base[512];
  u8 shift[512];
};

// For each of the 256 sign-less sign/exponent patterns, builds the half's sign/exponent bits
// (base) and how far the 23-bit float mantissa is shifted right to fit (shift). Worked example:
// 1.0f has exponent field 127, so e is 0, base is 15<<10 = 0x3C00 and shift is 13, which keeps the
// mantissa's top ten bits.
constexpr HalfTables make_half_tables() {
  HalfTables t{};
  for (int i = 0; i < 256; ++i) {
    const int e = i - 127;
    u16 base = 0;
    u8 shift = 0;
    // A shift of 24 discards the whole mantissa, so the result is the base alone.
    if (e < -24) {  // too small: zero
      base = 0x0000;
      shift = 24;
    } else if (e < -14) {  // a subnormal half
      // The base holds the implicit leading one at its subnormal position. For e = -15, base is
      // 0x0400>>1 = 0x200 and shift is 14, which keeps nine mantissa bits below it.
      base = u16(0x0400 >> (-e - 14));
      shift = u8(-e - 1);
    } else if (e <= 15) {  // a normal half
      base = u16((e + 15) << 10);
      shift = 13;
    } else if (e < 128) {  // too large: infinity
      base = 0x7C00;
      shift = 24;
    } else {  // infinity and NaN keep their mantissa
      base = 0x7C00;
      shift = 13;
    }
    t.base[i] = base;
    // Entries with bit 8 set are the negative floats: same shift, with the half sign bit added to
    // the base.
    t.base[i | 0x100] = u16(base | 0x8000);
    t.shift[i] = shift;
    t.shift[i | 0x100] = shift;
  }
  return t;
}

constexpr HalfTables kHalf = make_half_tables();

ComputePass g_easu, g_rcas;
VkSampler g_sampler = VK_NULL_HANDLE;
VkDescriptorPool g_pool = VK_NULL_HANDLE;
// The EASU set is rewritten every frame with that frame's source view, so sets are taken
// round-robin and each record writes a different set than the previous 15 did. The RCAS set never
// changes, since it always reads g_mid and writes g_out.
VkDescriptorSet g_easu_sets[16] = {};
u32 g_easu_next = 0;
VkDescriptorSet g_rcas_set = VK_NULL_HANDLE;
GpuImage g_mid, g_out;
VkExtent2D g_extent{0, 0};
bool g_failed = false;
bool g_logged = false;
// Maps a source (image, view) pair to the UNORM view made over that image. The map is ordered so
// fsr_forget_image can reach every entry for one image with lower_bound.
std::map<std::pair<VkImage, VkImageView>, VkImageView> g_unorm_views;

int forced() {
  static const int f = switch_force(plat::env("NX_FSR"));
  return f;
}

bool dump_fsr() {
  static const bool on = plat::env_flag("NX_DUMP_FSR");
  return on;
}

// memcpy reads the float's bit pattern without breaking aliasing rules.
u32 bits(float f) {
  u32 u = 0;
  std::memcpy(&u, &f, 4);
  return u;
}

// Any false return leaves whatever was already made in place; fsr_record then sets g_failed so
// setup is never tried again.
bool set_up() {
  g_sampler = make_linear_sampler();
  if (!g_sampler) return false;
  g_pool = make_pair_pool(64);
  if (!g_pool) return false;
  return make_compute_pass(g_easu, k_fsr_easu_comp, sizeof k_fsr_easu_comp, 64) &&
         make_compute_pass(g_rcas, k_fsr_rcas_comp, sizeof k_fsr_rcas_comp, 16);
}

// Resetting the pool frees every set at once, so the handles are nulled to match. A zero g_extent
// forces make_images on the next record.
void drop_images() {
  destroy_work_image(g_mid);
  destroy_work_image(g_out);
  g_mid = GpuImage{};
  g_out = GpuImage{};
  p_vkResetDescriptorPool(vk_device(), g_pool, 0);
  for (VkDescriptorSet& s : g_easu_sets) s = VK_NULL_HANDLE;
  g_rcas_set = VK_NULL_HANDLE;
  g_extent = {0, 0};
}

bool make_images(VkExtent2D output) {
  // Earlier frames may still be using the old images and sets, so the device must be idle before
  // they are destroyed.
  p_vkDeviceWaitIdle(vk_device());
  drop_images();
  if (!make_work_image(g_mid, output) || !make_work_image(g_out, output)) {
    log("nvn/vk: FSR 1 images for %ux%u failed", output.width, output.height);
    // Frees whichever of the two images was made before the other failed.
    drop_images();
    return false;
  }
  g_rcas_set = allocate_set(g_pool, g_rcas.set_layout);
  if (!g_rcas_set) return false;
  write_pair_set(g_rcas_set, g_sampler, g_mid.view, VK_IMAGE_LAYOUT_GENERAL, g_out.view);
  for (VkDescriptorSet& s : g_easu_sets) {
    if (!(s = allocate_set(g_pool, g_easu.set_layout))) return false;
    // The input written here is only a placeholder: fsr_record rewrites it with the source's view
    // before each dispatch.
    write_pair_set(s, g_sampler, g_mid.view, VK_IMAGE_LAYOUT_GENERAL, g_mid.view);
  }
  g_extent = output;
  log("nvn/vk: FSR 1 output %ux%u", output.width, output.height);
  return true;
}

// UNORM sources are sampled directly. sRGB sources get a UNORM view of the same image, but only
// when the image allows a mutable format. Any other format yields null, and fsr_record then
// records nothing.
VkImageView source_view(GpuImage& source) {
  switch (source.format) {
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
      return source.view;
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_SRGB:
      break;
    default:
      return VK_NULL_HANDLE;
  }
  if (!source.mutable_format || !source.image) return VK_NULL_HANDLE;
  auto key = std::make_pair(source.image, source.view);
  auto it = g_unorm_views.find(key);
  if (it != g_unorm_views.end()) return it->second;
  const VkImageView view = make_colour_view(
      source.image, source.format == VK_FORMAT_R8G8B8A8_SRGB ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_B8G8R8A8_UNORM);
  if (!view) return VK_NULL_HANDLE;
  g_unorm_views[key] = view;
  return view;
}

}  // namespace

// The top nine bits select the table entry, and the mantissa is truncated, not rounded. Example:
// 0.5f is 0x3F000000, so i is 126, e is -1, and the result is base 14<<10 = 0x3800 plus a zero
// mantissa.
u16 float_to_half(float value) {
  const u32 u = bits(value);
  const u32 i = u >> 23;
  return u16(kHalf.base[i] + ((u & 0x007FFFFFu) >> kHalf.shift[i]));
}

void easu_constants(u32 iw, u32 ih, u32 ow, u32 oh, u32 con[16]) {
  // Scaled by reciprocals as the published setup does, so every word is the same.
  const float fiw = float(iw), fih = float(ih), rw = 1.0f / float(ow), rh = 1.0f / float(oh);
  // Words 0-1 scale output pixels to input pixels, and 2-3 offset pixel centres. Example, 1280x720
  // to 1920x1080: word 0 is 0.6667 and word 2 is 0.5*0.6667-0.5 = -0.1667. The rest are input
  // texel steps.
  const float c[16] = {fiw * rw, fih * rh, 0.5f * fiw * rw - 0.5f, 0.5f * fih * rh - 0.5f,
                       1.0f / fiw, 1.0f / fih, 1.0f / fiw, -1.0f / fih,
                       -1.0f / fiw, 2.0f / fih, 1.0f / fiw, 2.0f / fih,
                       0.0f, 4.0f / fih, 0.0f, 0.0f};
  for (int i = 0; i < 16; ++i) con[i] = bits(c[i]);
}

void rcas_constants(float sharpness, u32 con[4]) {
  // Sharpness is in stops. Example: 0 gives s = 1.0, half 0x3C00 and con[1] = 0x3C003C00; 1 gives
  // 0.5 and 0x38003800.
  const float s = std::exp2(-sharpness);
  const u32 h = float_to_half(s);
  con[0] = bits(s);
  con[1] = h | (h << 16);
  con[2] = 0;
  con[3] = 0;
}

// A set NX_FSR overrides the menu setting in both directions.
bool fsr_active() { return forced() >= 0 ? forced() == 1 : fsr_on(); }

// Every false return happens before anything is recorded into cb, so the caller can fall back to
// its own blit.
bool fsr_record(VkCommandBuffer cb, GpuImage& source, GpuImage& target, VkExtent2D output, const s32* crop) {
  if (!fsr_active() || output.width == 0 || output.height == 0) return false;
  // Only true upscales qualify: a smaller or equal output in either dimension records nothing.
  if (source.width > output.width || source.height > output.height) return false;
  if (source.width == output.width && source.height == output.height) return false;
  // A crop is accepted only when it covers the whole guest area, which is the image size when no
  // guest size is recorded.
  if (crop && crop[2] > 0 && crop[3] > 0) {
    const u32 gw = source.guest_width ? source.guest_width : source.width;
    const u32 gh = source.guest_height ? source.guest_height : source.height;
    if (crop[0] != 0 || crop[1] != 0 || u32(crop[2]) != gw || u32(crop[3]) != gh) return false;
  }
  if (!g_easu.pipeline) {
    if (g_failed) return false;
    if (!set_up()) {
      log("nvn/vk: FSR 1 unavailable (pipeline creation failed)");
      g_failed = true;
      return false;
    }
    log("nvn/vk: FSR 1 ready (EASU + RCAS)");
  }
  // A missing image or a changed output size rebuilds both images and every set.
  if (!g_mid.image || g_extent.width != output.width || g_extent.height != output.height) {
    if (!make_images(output)) return false;
  }
  if (!g_rcas_set) return false;
  VkImageView view = source_view(source);
  if (!view) return false;
  // The u32 counter wraps cleanly, because 16 divides 2^32.
  VkDescriptorSet set = g_easu_sets[g_easu_next++ % 16];
  write_pair_set(set, g_sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, g_mid.view);
  transition(cb, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  transition(cb, g_mid, VK_IMAGE_LAYOUT_GENERAL);
  transition(cb, g_out, VK_IMAGE_LAYOUT_GENERAL);
  // Rounded up so partial tiles at the right and bottom edges get a group. Example: 1080 rows
  // gives 68 groups.
  const u32 gx = (output.width + 15) / 16, gy = (output.height + 15) / 16;

  u32 easu[16];
  easu_constants(source.width, source.height, output.width, output.height, easu);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_easu.pipeline);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_easu.layout, 0, 1, &set, 0, nullptr);
  p_vkCmdPushConstants(cb, g_easu.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof easu, easu);
  p_vkCmdDispatch(cb, gx, gy, 1);

  // EASU's writes to g_mid must finish before RCAS samples it. The layout stays GENERAL, so only
  // memory access is ordered.
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = g_mid.image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &barrier);

  u32 rcas[4];
  rcas_constants(fsr_sharpness(), rcas);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_rcas.pipeline);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_rcas.layout, 0, 1, &g_rcas_set, 0, nullptr);
  p_vkCmdPushConstants(cb, g_rcas.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof rcas, rcas);
  p_vkCmdDispatch(cb, gx, gy, 1);

  transition(cb, g_out, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  transition(cb, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // Both regions are the full output size and the filter is nearest, so the blit is a copy, with a
  // format conversion when the target's format differs.
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstSubresource = blit.srcSubresource;
  blit.srcOffsets[1] = {s32(output.width), s32(output.height), 1};
  blit.dstOffsets[1] = blit.srcOffsets[1];
  p_vkCmdBlitImage(cb, g_out.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
  if (!g_logged) {
    g_logged = true;
    log("nvn/vk: FSR 1 upscaling %ux%u (Vulkan format %d) to %ux%u (sharpness %.2f stops)", source.width,
        source.height, int(source.format), output.width, output.height, double(fsr_sharpness()));
  }
  return true;
}

GpuImage* fsr_output() { return dump_fsr() && g_out.image ? &g_out : nullptr; }

void fsr_release() {
  if (!g_mid.image) return;
  // Waits for the device first, because submitted frames may still read the images.
  p_vkDeviceWaitIdle(vk_device());
  drop_images();
}

void fsr_forget_image(VkImage image) {
  // A destroyed image's handle may come back for a new image: its cached views must go.
  auto it = g_unorm_views.lower_bound({image, VK_NULL_HANDLE});
  while (it != g_unorm_views.end() && it->first.first == image) {
    p_vkDestroyImageView(vk_device(), it->second, nullptr);
    it = g_unorm_views.erase(it);
  }
}

}  // namespace nx::nvn
