/*
 * Records a compute-shader decode of untiled ASTC levels into RGBA8 texels in staging memory, and
 * declines by returning false so the caller can decode on the CPU instead. The pipeline, its
 * layout and set layout live in one global, built once by make_pipeline. That build also runs a
 * one-block warm-up submission, so a driver that compiles lazily has compiled before any real
 * work. decode_astc_gpu lays out tight RGBA8 levels, checks them against the storage binding range
 * and a size cap for CPU devices, and copies the blocks into a staging upload. It binds the input
 * and output from 256-byte aligned offsets, pushes constants and dispatches once per level, then
 * records a barrier for later transfer reads; the caller submits.
 */
#include "nvn/resources/texture_astc_gpu.h"

#include <algorithm>
#include <cstring>

#include "astc_decode_comp.h"
#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/device_buffer.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "nvn/resources/nvn_pipeline_stats.h"
#include "nvn/resources/texture_astc.h"
#include "nvn/resources/texture_size.h"
#include "nvn/resources/texture_upload.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

using ull = unsigned long long;
// 256 x 256 texels x 4 bytes = 262144 = 256 << 10. Only devices of the CPU type are held to this
// cap.
constexpr u64 kCpuDeviceLimit = 256ull << 10;  // RGBA8 bytes: 256 x 256 texels

// The decoder, compiled from shaders/astc_decode.comp at build time.
const auto& kAstcDecode = k_astc_decode_comp;

// Besides the handles inherited from ComputePass, made records that the single build attempt has
// happened. made true with a null pipeline means every later call declines.
struct AstcPipeline : ComputePass {
  bool made = false;
};
AstcPipeline g_astc;

// Eight u32 words, 32 bytes, which is also the push-constant size given to make_pipeline_layout.
// in_base and out_base are offsets in 4-byte words from the start of each bound range, not byte
// offsets.
struct PushConstants {
  u32 width, height, layers, block_width, block_height, srgb, in_base, out_base;
};
static_assert(sizeof(PushConstants) == 32);

// Read once, on the first call. Any non-empty value whose first character is not '0' turns the GPU
// path off: "1" or "yes" does, while "0", "" or an unset variable does not.
bool astc_cpu() {
  static const bool on = [] {
    const auto v = plat::env("NX_ASTC_CPU");
    return v && !v->empty() && (*v)[0] != '0';
  }();
  return on;
}

// Queried once, on the first call, from whatever vk_physical() returns then.
const VkPhysicalDeviceProperties& device_properties() {
  static const VkPhysicalDeviceProperties props = [] {
    VkPhysicalDeviceProperties p{};
    p_vkGetPhysicalDeviceProperties(vk_physical(), &p);
    return p;
  }();
  return props;
}

u64 max_storage_range() { return device_properties().limits.maxStorageBufferRange; }

// On a device that runs on the CPU the shader decodes a few hundred times slower than the
// CPU decoder, so a large texture would keep the submission past its hang watchdog.
bool too_large_for_device(u64 output_bytes) {
  // A GPU device of any size, or a CPU device with at most 262144 output bytes, passes.
  return device_properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && output_bytes > kCpuDeviceLimit;
}

// The decoder's set: binding 0 the ASTC blocks in, binding 1 the RGBA8 texels out.
void write_buffer_pair(VkDescriptorSet set, const VkDescriptorBufferInfo (&buffers)[2]) {
  write_storage_buffer_set(set, buffers, 2);
}

// Some drivers (Mesa's CPU device) compile a compute pipeline at its first dispatch, which
// for the decoder takes seconds: long enough for a submission's hang watchdog. One
// dispatch of one block in a submission of its own, waited for patiently, does that
// compile here. False when it could not run.
bool warm_up() {
  // 120e9 ns, the two minutes named below.
  constexpr u64 kWaitNs = 120'000'000'000ull;
  VkDevice device = vk_device();
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDescriptorPool sets = VK_NULL_HANDLE;
  bool ok = false;
  // The do/while(false) lets each failing step break to the shared cleanup, which destroys only
  // the handles that were created.
  do {
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.queueFamilyIndex = vk_queue_family();
    if (p_vkCreateCommandPool(device, &pool_info, nullptr, &pool) != VK_SUCCESS) break;
    VkCommandBufferAllocateInfo cb_info{};
    cb_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cb_info.commandPool = pool;
    cb_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cb_info.commandBufferCount = 1;
    // This command buffer is freed together with its pool at the end, so it needs no separate
    // free.
    if (p_vkAllocateCommandBuffers(device, &cb_info, &cb) != VK_SUCCESS) break;
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (p_vkCreateFence(device, &fence_info, nullptr, &fence) != VK_SUCCESS) break;
    // One void-extent block in, its 4x4 texels out at 256.
    if (!make_device_buffer(512, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                            VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, buffer, memory))
      break;
    // Two storage-buffer descriptors for the one set, matching its bindings 0 and 1.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2};
    VkDescriptorPoolCreateInfo sets_info{};
    sets_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    sets_info.maxSets = 1;
    sets_info.poolSizeCount = 1;
    sets_info.pPoolSizes = &size;
    if (p_vkCreateDescriptorPool(device, &sets_info, nullptr, &sets) != VK_SUCCESS) break;
    VkDescriptorSetAllocateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    set_info.descriptorPool = sets;
    set_info.descriptorSetCount = 1;
    // Depends on make_pipeline having made g_astc.set_layout, layout and pipeline before it calls
    // warm_up.
    set_info.pSetLayouts = &g_astc.set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (p_vkAllocateDescriptorSets(device, &set_info, &set) != VK_SUCCESS) break;
    // The input is the 16-byte block at offset 0, and the output is 4x4 texels x 4 bytes = 64
    // bytes at 256, inside the 512-byte buffer. Vulkan requires minStorageBufferOffsetAlignment to
    // be at most 256, so both offsets suit any device.
    const VkDescriptorBufferInfo ranges[2] = {{buffer, 0, 16}, {buffer, 256, 64}};
    write_buffer_pair(set, ranges);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (p_vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) break;
    static constexpr u8 kVoidExtent[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    // Fills the block from the command stream. The barrier that follows orders this transfer write
    // before the shader reads it.
    p_vkCmdUpdateBuffer(cb, buffer, 0, 16, kVoidExtent);
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0,
                           nullptr, 0, nullptr);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_astc.pipeline);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_astc.layout, 0, 1, &set, 0, nullptr);
    // A 4x4 image of one layer with a 4x4 footprint, not sRGB. Both bases are word 0 because each
    // descriptor range already starts at its data.
    const PushConstants pc{4, 4, 1, 4, 4, 0, 0, 0};
    p_vkCmdPushConstants(cb, g_astc.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pc, &pc);
    // A single workgroup; the real path dispatches (width + 7) / 8 by (height + 7) / 8, which is 1
    // x 1 for 4x4.
    p_vkCmdDispatch(cb, 1, 1, 1);
    if (p_vkEndCommandBuffer(cb) != VK_SUCCESS) break;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    if (p_vkQueueSubmit(vk_queue(), 1, &submit, fence) != VK_SUCCESS) break;
    const VkResult r = p_vkWaitForFences(device, 1, &fence, VK_TRUE, kWaitNs);
    // A lost device is reported through gpu_hung, and the function still returns false below.
    if (r == VK_ERROR_DEVICE_LOST) gpu_hung("ASTC decoder warm-up");
    // A warm-up still running after two minutes keeps its objects: they may be in use.
    if (r != VK_SUCCESS) return false;
    ok = true;
  } while (false);
  // The descriptor pool frees the set, and the command pool frees the command buffer. The buffer
  // is destroyed before its memory is freed.
  if (sets) p_vkDestroyDescriptorPool(device, sets, nullptr);
  if (buffer) p_vkDestroyBuffer(device, buffer, nullptr);
  if (memory) p_vkFreeMemory(device, memory, nullptr);
  if (fence) p_vkDestroyFence(device, fence, nullptr);
  if (pool) p_vkDestroyCommandPool(device, pool, nullptr);
  return ok;
}

// Made on the first call only: a failure is never retried.
void make_pipeline() {
  // made is set before any work, so a failed build or warm-up is never retried.
  if (g_astc.made) return;
  g_astc.made = true;
  VkDevice device = vk_device();
  // With no device the set layout stays null, ok is false and no shader module is made.
  if (device) g_astc.set_layout = make_storage_buffer_set_layout(2);
  bool ok = g_astc.set_layout != VK_NULL_HANDLE;
  if (ok) {
    g_astc.layout = make_pipeline_layout(g_astc.set_layout, VK_SHADER_STAGE_COMPUTE_BIT, sizeof(PushConstants));
    ok = g_astc.layout != VK_NULL_HANDLE;
  }
  VkShaderModule module = ok ? make_shader_module(kAstcDecode, sizeof kAstcDecode) : VK_NULL_HANDLE;
  if (!module) {
    log("nvn/vk: ASTC decode shader rejected: decoded on the CPU");
    return;
  }
  g_astc.pipeline = make_compute_pipeline(g_astc.layout, module, pipeline_cache());
  if (!g_astc.pipeline) log("nvn/vk: ASTC decode pipeline failed: decoded on the CPU");
  // A Vulkan shader module may be destroyed once pipeline creation has returned, whether or not
  // the pipeline was made.
  p_vkDestroyShaderModule(device, module, nullptr);
  // If the warm-up fails, the pipeline is dropped; made stays true, so every later texture takes
  // the CPU path.
  if (g_astc.pipeline && !warm_up()) {
    p_vkDestroyPipeline(device, g_astc.pipeline, nullptr);
    g_astc.pipeline = VK_NULL_HANDLE;
    log("nvn/vk: ASTC decode pipeline did not run: decoded on the CPU");
  }
}

}  // namespace

// Every early return comes before levels, out and staged are written, so a false result leaves
// them as the caller passed them.
bool decode_astc_gpu(VkCommandBuffer cb, u32 nvn_format, const std::vector<u8>& linear,
                     std::vector<LinearLevel>& levels, u32 layers, u32 bw, u32 bh, Upload& out, u64& staged) {
  // Running totals across all calls, used only for the periodic log line at the end.
  static u64 s_textures = 0, s_bytes = 0, s_ns = 0;
  // The checks that need no Vulkan objects come first, so a declined texture never triggers the
  // pipeline build.
  if (astc_cpu() || !astc_footprint_ok(bw, bh) || linear.empty() || levels.empty()) return false;
  make_pipeline();
  if (!g_astc.pipeline) return false;
  const u64 start = plat::monotonic_ns();
  layers = std::max<u32>(layers, 1);

  // Each output level gets its texel size as blocks_wide and blocks_high and one layer's RGBA8
  // bytes as linear_size. Its span over all layers is rounded up to 16 bytes: a 5x3 level with 2
  // layers takes 60 bytes a layer, 120 in all and 128 with padding, so the next level starts 128
  // bytes later.
  std::vector<LinearLevel> out_levels = levels;
  u128 total = 0;
  for (LinearLevel& lv : out_levels) {
    const u128 layer_bytes = u128(lv.width) * lv.height * 4;
    lv.linear_offset = u64(total);
    lv.linear_size = u64(layer_bytes);
    lv.blocks_wide = lv.width;
    lv.blocks_high = lv.height;
    total += (layers * layer_bytes + 15) / 16 * 16;
  }
  // Each binding covers its whole range from a 256-byte aligned offset: both must fit
  // what one storage binding may address, or the CPU decodes.
  const u64 limit = max_storage_range();
  // Up to 255 bytes lead into each range because the binding starts at the offset rounded down.
  // For example, in.offset 1000 binds from 768, and the range grows by 232.
  if (total + 255 > limit || linear.size() + 255 > limit || too_large_for_device(u64(total))) return false;
  const u64 out_bytes = u64(total);

  const VkDescriptorSet set = descriptor_set(g_astc.set_layout);
  if (!set) return false;
  // Bound from 256-byte boundaries of their own: a binding never reaches into bytes of
  // another upload that other work reads or writes.
  const Upload in = texture_staging(linear.size(), 256);
  if (!in.host) return false;
  const Upload result = texture_staging(out_bytes, 256);
  if (!result.host) return false;
  // All blocks are copied once; each level's input is then found at its own linear_offset within
  // this copy.
  std::memcpy(in.host, linear.data(), linear.size());

  // Both offsets are rounded down to a multiple of 256; the gap is added to each range size and to
  // the word bases.
  const u64 in_at = in.offset & ~u64(255), out_at = result.offset & ~u64(255);
  const VkDescriptorBufferInfo buffers[2] = {{in.buffer, in_at, linear.size() + (in.offset - in_at)},
                                             {result.buffer, out_at, out_bytes + (result.offset - out_at)}};
  write_buffer_pair(set, buffers);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_astc.pipeline);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_astc.layout, 0, 1, &set, 0, nullptr);

  const bool srgb = nvn_format >= 135;
  for (size_t i = 0; i < levels.size(); ++i) {
    const LinearLevel& lv = levels[i];
    const LinearLevel& o = out_levels[i];
    // The bytes the footprint needs for all layers. For example, a 10x10 level with 6x6 blocks
    // needs 2 x 2 blocks x 16 bytes = 64 bytes a layer.
    const u128 needed = u128(ceil_div_u64(lv.width, bw)) * ceil_div_u64(lv.height, bh) * 16 * layers;
    const u64 have = lv.linear_offset < linear.size() ? linear.size() - lv.linear_offset : 0;
    // The untiled bytes must cover both the footprint's block bytes and the level's own size for
    // every layer. If either is short, the level is zeroed in host memory and gets no dispatch.
    if (have < std::max(needed, u128(layers) * lv.linear_size)) {
      log("nvn/vk: ASTC level %ux%u x%u: %llu bytes needed, %llu untiled: left black", lv.width, lv.height, layers,
          (ull)std::min(needed, u128(~u64(0))), (ull)have);
      // No dispatch writes these bytes, so they are cleared here; layers x linear_size lies inside
      // the level's padded span.
      std::memset(result.host + o.linear_offset, 0, layers * o.linear_size);
      continue;
    }
    // The bases are byte distances from each aligned binding start, the alignment gap plus the
    // level's offset, divided by 4 into words.
    const PushConstants pc{lv.width,
                           lv.height,
                           layers,
                           bw,
                           bh,
                           srgb ? 1u : 0u,
                           u32((in.offset - in_at + lv.linear_offset) / 4),
                           u32((result.offset - out_at + o.linear_offset) / 4)};
    p_vkCmdPushConstants(cb, g_astc.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pc, &pc);
    // One workgroup per 8x8 tile of texels and one per layer along z: a 100x60 level of 2 layers
    // dispatches 13 x 8 x 2.
    p_vkCmdDispatch(cb, (lv.width + 7) / 8, (lv.height + 7) / 8, layers);
  }
  // Makes the shader's writes to the result range visible to transfer reads recorded later in the
  // same command buffer.
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);

  // Only now are the caller's levels replaced by the RGBA8 layout.
  levels.swap(out_levels);
  out = result;
  staged = out_bytes;
  // This measures CPU time to stage and record; it does not include the GPU's execution, which
  // happens at submission.
  const u64 ns = plat::monotonic_ns() - start;
  note_astc_decoded(ns);
  const u64 before = s_textures++;
  s_bytes += out_bytes;
  s_ns += ns;
  // Logs on the 1st, 201st, 401st and later textures, since before counts from 0.
  if (before % 200 == 0)
    log("nvn/vk: ASTC decoded on the GPU: %llu textures, %.1f MB, %.1f ms to stage and record", (ull)s_textures,
        double(s_bytes) / 1e6, double(s_ns) / 1e6);
  return true;
}

}  // namespace nx::nvn
