/*
 * Makes graphics pipelines from four separately built Vulkan pipeline-library parts (vertex input,
 * pre-rasterization, fragment shader, fragment output) that are then fast-linked, as an
 * alternative to compiling a whole pipeline. library_pipeline first probes the pipeline cache for
 * the whole pipeline, then finds or probes the two shader parts using byte keys from library_keys.
 * If a compile would be needed and the draw may be skipped, it queues the parts and a
 * whole-pipeline job on the pool; otherwise it makes the missing parts, links them and returns the
 * link together with an optimised-compile job. Parts live in per-kind, mutex-guarded maps shared
 * across threads, and the atomic counters in g_gpl are summed and reset by gpl_log.
 */
#include "nvn/resources/nvn_pipeline_library.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_build.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

// The enum's order is the index into kPartFlag, kPartName, g_libs, Keys and every parts array, and
// fast_link passes the parts in this order.
enum LibPart { kVertexInput, kPreRaster, kFragmentShader, kFragmentOutput, kPartCount };
const VkGraphicsPipelineLibraryFlagsEXT kPartFlag[kPartCount] = {
    VK_GRAPHICS_PIPELINE_LIBRARY_VERTEX_INPUT_INTERFACE_BIT_EXT,
    VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT,
    VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT,
    VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT};
const char* const kPartName[kPartCount] = {"vertex input", "pre-rasterization", "fragment shader",
                                           "fragment output"};

// Parts are shared by every program and live for the whole run; a null value remembers
// a part that failed, so its pipelines go the monolithic way without retrying.
struct PartCache {
  std::mutex mutex;
  std::unordered_map<std::string, VkPipeline> parts;
};
PartCache g_libs[kPartCount];

// Updated with relaxed atomics from any thread. gpl_log reads each counter and resets it to zero.
struct Counters {
  std::atomic<u64> made[kPartCount];
  std::atomic<u64> made_ns[kPartCount];
  std::atomic<u64> probes, probe_hits, probe_ns, links, link_ns, swaps, in_place, from_cache, needed_compile;
};
Counters g_gpl{};

using Keys = std::array<std::string, kPartCount>;

template <typename T>
void put(std::string& out, const T& value) {
  // Appends the value's raw in-memory bytes. The keys are compared only within this process.
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_module_key(std::string& out, const std::string& key) {
  // The length prefix keeps the boundary between the variable-length module key and the fixed-size
  // fields after it unambiguous.
  put(out, static_cast<u32>(key.size()));
  out += key;
}

// Each key holds only the state that make_library hands to that part, so programs that differ
// elsewhere share the part. The two shader keys start with a common prefix: the set layout
// handles, the dynamic uniform buffer mask, the render pass handle and the number of dynamic
// states. Only that number is keyed, not which states are dynamic.
Keys library_keys(const PipelineBuild& b, const ProgramLayout& layout) {
  const VkGraphicsPipelineCreateInfo& info = b.info;
  const u32 dynamic_count = b.dynamic.dynamicStateCount;
  const u64 pass = reinterpret_cast<u64>(info.renderPass);
  std::string prefix;
  for (VkDescriptorSetLayout s : layout.set_layouts) put(prefix, reinterpret_cast<u64>(s));
  put(prefix, layout.dynamic_ubos);
  put(prefix, pass);
  put(prefix, dynamic_count);

  Keys k;
  std::string& vi = k[kVertexInput];
  put(vi, static_cast<u32>(b.input_assembly.topology));
  put(vi, static_cast<u32>(b.input_assembly.primitiveRestartEnable));
  put(vi, static_cast<u32>(b.bindings.size()));
  for (const VkVertexInputBindingDescription& d : b.bindings) {
    put(vi, d.binding);
    put(vi, d.stride);
    put(vi, static_cast<u32>(d.inputRate));
  }
  for (const VkVertexInputAttributeDescription& a : b.attributes) {
    put(vi, a.location);
    put(vi, a.binding);
    put(vi, static_cast<u32>(a.format));
    put(vi, a.offset);
  }
  put(vi, dynamic_count);

  std::string& pre = k[kPreRaster];
  pre = prefix;
  put_module_key(pre, b.vs_module_key);
  put(pre, static_cast<u32>(b.raster.polygonMode));
  put(pre, static_cast<u32>(b.raster.cullMode));
  put(pre, static_cast<u32>(b.raster.frontFace));
  put(pre, static_cast<u32>(b.raster.depthClampEnable));
  put(pre, static_cast<u32>(b.raster.depthBiasEnable));
  put(pre, static_cast<u32>(b.raster.rasterizerDiscardEnable));
  put(pre, b.raster.lineWidth);
  // Records whether the depth clip state is chained behind the viewport state.
  put(pre, static_cast<u32>(b.viewport.pNext == &b.depth_clip ? 1 : 0));

  std::string& fs = k[kFragmentShader];
  fs = prefix;
  put_module_key(fs, b.fs_module_key);
  const VkPipelineDepthStencilStateCreateInfo& ds = b.depth_stencil_state;
  put(fs, static_cast<u32>(ds.depthTestEnable));
  put(fs, static_cast<u32>(ds.depthWriteEnable));
  put(fs, static_cast<u32>(ds.depthCompareOp));
  put(fs, static_cast<u32>(ds.depthBoundsTestEnable));
  put(fs, static_cast<u32>(ds.stencilTestEnable));
  put(fs, ds.front);
  put(fs, ds.back);
  // Alpha-to-coverage enters the fragment shader key only with a render pass, because only then
  // does make_library give this part the multisample state.
  if (pass) put(fs, static_cast<u32>(b.multisample.alphaToCoverageEnable));

  std::string& out = k[kFragmentOutput];
  put(out, pass);
  put(out, b.blend_state.attachmentCount);
  for (u32 i = 0; i < b.blend_state.attachmentCount; ++i) put(out, b.blend_attachments[i]);
  put(out, static_cast<u32>(b.multisample.alphaToCoverageEnable));
  put(out, static_cast<u32>(b.multisample.rasterizationSamples));
  put(out, b.rendering.colorAttachmentCount);
  for (u32 i = 0; i < b.rendering.colorAttachmentCount; ++i)
    put(out, static_cast<u32>(b.rendering.pColorAttachmentFormats[i]));
  put(out, static_cast<u32>(b.rendering.depthAttachmentFormat));
  put(out, static_cast<u32>(b.rendering.stencilAttachmentFormat));
  put(out, dynamic_count);
  return k;
}

// Looks a part up: false when absent; `out` may be null for a part that failed.
bool find_part(LibPart part, const std::string& key, VkPipeline& out) {
  std::lock_guard<std::mutex> lock(g_libs[part].mutex);
  auto it = g_libs[part].parts.find(key);
  if (it == g_libs[part].parts.end()) return false;
  out = it->second;
  return true;
}

// With probe set, the compile-required flag makes the driver return a part only when the pipeline
// cache already holds it, and *ok reports whether that was so. With publish false, the part is
// destroyed once made, leaving it only in the pipeline cache. With publish true, it goes into
// g_libs: if another thread stored the key first, this copy is destroyed and the stored one is
// returned. A failed create is stored as null.
VkPipeline make_library(LibPart part, const std::string& key, const PipelineBuild& b, bool probe, bool* ok,
                        bool publish) {
  const bool pass = b.info.renderPass != VK_NULL_HANDLE;
  VkGraphicsPipelineLibraryCreateInfoEXT lib{};
  lib.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT;
  lib.flags = kPartFlag[part];
  // Under dynamic rendering, the shader parts are given a rendering info with no attachments.
  VkPipelineRenderingCreateInfo no_attachments{};
  no_attachments.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
  // A copy of the build's rendering info with pNext cleared, so only it is chained behind `lib`.
  VkPipelineRenderingCreateInfo rendering = b.rendering;
  rendering.pNext = nullptr;

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.pNext = &lib;
  info.flags = VK_PIPELINE_CREATE_LIBRARY_BIT_KHR;
  if (probe) info.flags |= VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
  info.pDynamicState = &b.dynamic;
  switch (part) {
    case kVertexInput:
      info.pVertexInputState = &b.vertex_input;
      info.pInputAssemblyState = &b.input_assembly;
      break;
    case kPreRaster:
      info.stageCount = 1;
      // stages[0] is the vertex stage.
      info.pStages = &b.stages[0];
      info.pViewportState = &b.viewport;
      info.pRasterizationState = &b.raster;
      info.layout = b.info.layout;
      info.renderPass = b.info.renderPass;
      if (!pass) lib.pNext = &no_attachments;
      break;
    case kFragmentShader:
      // A vertex-only program has one stage, so its fragment shader part carries no stage at all.
      info.stageCount = b.info.stageCount > 1 ? 1 : 0;
      info.pStages = info.stageCount ? &b.stages[1] : nullptr;
      info.pDepthStencilState = &b.depth_stencil_state;
      if (pass) info.pMultisampleState = &b.multisample;
      info.layout = b.info.layout;
      info.renderPass = b.info.renderPass;
      if (!pass) lib.pNext = &no_attachments;
      break;
    default:
      info.pColorBlendState = &b.blend_state;
      info.pMultisampleState = &b.multisample;
      info.renderPass = b.info.renderPass;
      if (!pass) lib.pNext = &rendering;
      break;
  }

  const u64 start = plat::monotonic_ns();
  VkPipeline made = VK_NULL_HANDLE;
  const VkResult r = vk::p_vkCreateGraphicsPipelines(vk_device(), pipeline_cache(), 1, &info, nullptr, &made);
  const u64 ns = plat::monotonic_ns() - start;
  // *ok is true for any result other than compile-required, failures included, and a failure is
  // then published as null.
  if (ok) *ok = r != VK_PIPELINE_COMPILE_REQUIRED;
  // Nothing is stored in this case, so a later call can probe or build the part again.
  if (r == VK_PIPELINE_COMPILE_REQUIRED) {
    g_gpl.needed_compile.fetch_add(1, std::memory_order_relaxed);
    g_gpl.probe_ns.fetch_add(ns, std::memory_order_relaxed);
    return VK_NULL_HANDLE;
  }
  if (r != VK_SUCCESS) {
    made = VK_NULL_HANDLE;
    log("nvn/vk: GPL %s library for %s + %s failed (%d)", kPartName[part], b.key.vs ? b.key.vs->key.c_str() : "-",
        b.key.fs ? b.key.fs->key.c_str() : "-", static_cast<int>(r));
  } else if (!probe) {
    note_pipeline_cache_changed();
  }
  (probe ? g_gpl.from_cache : g_gpl.made[part]).fetch_add(1, std::memory_order_relaxed);
  g_gpl.made_ns[part].fetch_add(ns, std::memory_order_relaxed);
  if (!publish) {
    if (made) vk::p_vkDestroyPipeline(vk_device(), made, nullptr);
    return VK_NULL_HANDLE;
  }
  std::lock_guard<std::mutex> lock(g_libs[part].mutex);
  auto [it, fresh] = g_libs[part].parts.try_emplace(key, made);
  if (!fresh && made) vk::p_vkDestroyPipeline(vk_device(), made, nullptr);
  return it->second;
}

// Links the four parts without a pipeline cache and with no flags, so no link-time optimisation is
// requested. Time is counted only when the link succeeds.
VkPipeline fast_link(const VkPipeline (&parts)[kPartCount], const ProgramLayout& layout) {
  VkPipelineLibraryCreateInfoKHR libs{};
  libs.sType = VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR;
  libs.libraryCount = kPartCount;
  libs.pLibraries = parts;
  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.pNext = &libs;
  info.layout = layout.pipeline_layout;
  const u64 start = plat::monotonic_ns();
  VkPipeline linked = VK_NULL_HANDLE;
  if (vk::p_vkCreateGraphicsPipelines(vk_device(), VK_NULL_HANDLE, 1, &info, nullptr, &linked) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  g_gpl.links.fetch_add(1, std::memory_order_relaxed);
  g_gpl.link_ns.fetch_add(plat::monotonic_ns() - start, std::memory_order_relaxed);
  return linked;
}

// Makes the shader parts still missing: the pool job of a skipped draw.
void make_shader_parts(const PipelineBuild& b, const Keys& keys) {
  for (LibPart part : {kPreRaster, kFragmentShader}) {
    VkPipeline found;
    // Checks again before making each part, since another job may have made it in the meantime. A
    // race between jobs is still settled by try_emplace in make_library.
    if (!find_part(part, keys[part], found)) make_library(part, keys[part], b, false, nullptr, true);
  }
}

// Creates the whole pipeline only if the pipeline cache already holds it.
VkPipeline probe_whole(PipelineBuild& b) {
  const u64 start = plat::monotonic_ns();
  b.info.flags |= VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
  VkPipeline p = VK_NULL_HANDLE;
  const VkResult r = vk::p_vkCreateGraphicsPipelines(vk_device(), pipeline_cache(), 1, &b.info, nullptr, &p);
  b.info.flags &= ~VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
  g_gpl.probes.fetch_add(1, std::memory_order_relaxed);
  g_gpl.probe_ns.fetch_add(plat::monotonic_ns() - start, std::memory_order_relaxed);
  return r == VK_SUCCESS ? p : VK_NULL_HANDLE;
}

}  // namespace

bool gpl_dynamic_state() {
  // Decided once; it is false whenever pipeline libraries are unavailable, whatever the
  // environment variable says.
  static const bool on = [] {
    if (!vk_gpl()) return false;
    const bool dynamic = plat::env("NX_GPL_DYNAMIC").value_or("1")[0] != '0';
    log("nvn/vk: GPL: cull, front face, depth bias enable, depth and stencil tests %s",
        dynamic ? "dynamic" : "static (NX_GPL_DYNAMIC=0)");
    return dynamic;
  }();
  return on;
}

LibraryOutcome library_pipeline(const std::shared_ptr<PipelineBuild>& build, const ProgramLayout& layout,
                                bool may_skip) {
  LibraryOutcome out;
  PipelineBuild& b = *build;
  // Probing needs both pipeline-creation cache control and a pipeline cache. Without them, `ok`
  // stays false below, so any missing shader part counts as needing a compile.
  const bool control = vk_pipeline_cache_control() && pipeline_cache();
  if (control) {
    if (VkPipeline whole = probe_whole(b)) {
      g_gpl.probe_hits.fetch_add(1, std::memory_order_relaxed);
      out.kind = LibraryOutcome::kProbed;
      out.pipeline = whole;
      return out;
    }
  }

  auto keys = std::make_shared<const Keys>(library_keys(b, layout));
  VkPipeline parts[kPartCount] = {};
  bool have[kPartCount] = {};
  bool needs_compile = false;
  // Only the two shader parts are probed. The vertex input and fragment output parts carry no
  // shader stage and are made directly in the loop below.
  for (LibPart part : {kPreRaster, kFragmentShader}) {
    have[part] = find_part(part, (*keys)[part], parts[part]);
    if (have[part]) continue;
    bool ok = false;
    if (control) {
      parts[part] = make_library(part, (*keys)[part], b, true, &ok, true);
      have[part] = ok;
    }
    needs_compile = needs_compile || !ok;
  }

  if (may_skip && async_pipelines() && needs_compile) {
    pipeline_cache();
    // The job captures the shared pointers, so the build and keys outlive this call. It makes only
    // the missing shader parts, while `job` compiles the whole pipeline and the caller skips the
    // draw.
    run_on_pool([build, keys] { make_shader_parts(*build, *keys); });
    out.kind = LibraryOutcome::kDeferred;
    out.job = compile_pipeline_async(build);
    return out;
  }

  // Any null part, whether it failed just now or earlier, ends the loop with kFallBack and no
  // pipeline.
  for (LibPart part : {kVertexInput, kPreRaster, kFragmentShader, kFragmentOutput}) {
    if (!have[part]) have[part] = find_part(part, (*keys)[part], parts[part]);
    if (!have[part]) parts[part] = make_library(part, (*keys)[part], b, false, nullptr, true);
    if (!parts[part]) return out;
  }
  VkPipeline linked = fast_link(parts, layout);
  if (!linked) return out;
  // Without async pipelines, the link is destroyed again and the outcome falls back to the
  // monolithic way. This is counted as in_place.
  if (!async_pipelines()) {
    g_gpl.in_place.fetch_add(1, std::memory_order_relaxed);
    vk::p_vkDestroyPipeline(vk_device(), linked, nullptr);
    return out;
  }
  out.kind = LibraryOutcome::kLinked;
  out.pipeline = linked;
  out.job = compile_pipeline_async(build);
  return out;
}

// Builds a key holding only the shaders and polygon_mode 2, normalises it with byte_key and
// derives the part keys as library_pipeline does. The job makes the two shader parts with publish
// false, so they end up only in the pipeline cache.
std::function<void()> gpl_program_job(const ShaderInfo* vs, const ShaderInfo* fs, const ProgramLayout& layout) {
  if (!vk_gpl() || !vs || render_pass_objects()) return {};
  PipelineKey key{};
  key.vs = vs;
  key.fs = fs;
  key.polygon.polygon_mode = 2;
  PipelineKey normalised;
  byte_key(key, normalised);
  std::shared_ptr<PipelineBuild> build = make_build(normalised, layout);
  auto keys = std::make_shared<const Keys>(library_keys(*build, layout));
  return [build, keys] {
    for (LibPart part : {kPreRaster, kFragmentShader})
      make_library(part, (*keys)[part], *build, false, nullptr, false);
  };
}

void note_optimised_swap() { g_gpl.swaps.fetch_add(1, std::memory_order_relaxed); }

// Frees retired pipelines first, then returns early in a period with no activity. Each counter is
// read and zeroed by exchange one at a time, so an increment racing with the report lands in
// either this period or the next, never both.
void gpl_log() {
  if (!vk_gpl()) return;
  free_retired_pipelines();
  auto load = [](const std::atomic<u64>& c) { return c.load(std::memory_order_relaxed); };
  u64 any = load(g_gpl.probes) | load(g_gpl.links) | load(g_gpl.swaps) | load(g_gpl.from_cache) |
            load(g_gpl.needed_compile);
  for (const auto& m : g_gpl.made) any |= load(m);
  if (!any) return;
  auto take = [](std::atomic<u64>& c) { return static_cast<unsigned long long>(c.exchange(0)); };
  unsigned long long made[kPartCount], ms[kPartCount];
  for (int i = 0; i < kPartCount; ++i) {
    made[i] = take(g_gpl.made[i]);
    ms[i] = take(g_gpl.made_ns[i]);
  }
  const unsigned long long from_cache = take(g_gpl.from_cache), needed = take(g_gpl.needed_compile);
  const unsigned long long probes = take(g_gpl.probes), hits = take(g_gpl.probe_hits), probe_ns = take(g_gpl.probe_ns);
  const unsigned long long links = take(g_gpl.links), link_ns = take(g_gpl.link_ns);
  const unsigned long long swaps = take(g_gpl.swaps), in_place = take(g_gpl.in_place);
  char parts[160];
  // The *_ns counters are nanoseconds, and dividing by 1e6 gives milliseconds.
  std::snprintf(parts, sizeof parts, "%llu+%llu+%llu+%llu (%.1f/%.1f/%.1f/%.1f ms)", made[0], made[1], made[2],
                made[3], ms[0] / 1e6, ms[1] / 1e6, ms[2] / 1e6, ms[3] / 1e6);
  log("nvn/vk: GPL: libraries vi+pre+fs+out %s, shader libraries from the cache %llu (%llu needed a compile), "
      "cache probes %llu (%llu hits, %.1f ms), fast links %llu (%.1f ms), optimised swapped in %llu, compiled in "
      "place %llu",
      parts, from_cache, needed, probes, hits, probe_ns / 1e6, links, link_ns / 1e6, swaps, in_place);
}

}  // namespace nx::nvn
