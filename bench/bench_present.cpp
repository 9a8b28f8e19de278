// The present routes off screen at 1280 x 720, each recorded, submitted and waited for:
// the blit route against a raw vkCmdBlitImage, the present pass against a raw textured
// triangle, FXAA and FSR 1 (640 x 360 up) on their own, and the CPU cost of recording
// a present. Needs a Vulkan device and a display (Mesa's CPU driver under Xvfb).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

#include "bench/bench_ratio.h"
#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_fsr.h"
#include "nvn/device/nvn_fxaa.h"
#include "nvn/device/nvn_present.h"
#include "nvn/device/nvn_present_pass.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "raw_textured_vert.h"
#include "raw_textured_frag.h"
#include "vk/vk_gen.h"

namespace {

using namespace nx;
using namespace nx::nvn;
using namespace nx::vk;

// Size of the full-size images, as in the present routes being timed.
constexpr u32 kW = 1280, kH = 720;

// Makes a 2D RGBA8 image with one mip level and one layer in device-local memory, plus a matching
// view. Tiling and initial layout stay at their zero values (optimal, undefined). No call is
// checked for failure.
GpuImage make_image(u32 w, u32 h, VkImageUsageFlags usage) {
  GpuImage g;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {w, h, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.usage = usage;
  p_vkCreateImage(vk_device(), &info, nullptr, &g.image);
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(vk_device(), g.image, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  p_vkAllocateMemory(vk_device(), &alloc, nullptr, &g.memory);
  p_vkBindImageMemory(vk_device(), g.image, g.memory, 0);
  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = g.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCreateImageView(vk_device(), &view, nullptr, &g.view);
  g.format = VK_FORMAT_R8G8B8A8_UNORM;
  g.width = w;
  g.height = h;
  return g;
}

// `source` is the full-size input and `small` the half-size input for FSR. `target` is the
// full-size output for the blit, raw triangle and FSR routes; `pass_target` is null if the present
// pass could not make its target.
struct Scene {
  GpuImage source, small, target;
  GpuImage* pass_target = nullptr;
};

// Sets up the images and the present environment once, with the variables exported before init()
// runs. A failed init leaves the static null, so every route skips.
Scene* scene() {
  static Scene* s = [] () -> Scene* {
    // The pass draws into its off-screen test target.
    plat::export_env("NX_PRESENT_PASS", "1");
    plat::export_env("NX_PRESENT_TEST", "1280x720:0");
    plat::export_env("NX_FXAA", "1");
    plat::export_env("NX_FSR", "1");
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    if (!init()) return nullptr;
    auto* sc = new Scene;
    // Sources can both be blitted from and sampled, since the blit, pass, FXAA, FSR and triangle
    // routes all read them.
    const VkImageUsageFlags src = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    sc->source = make_image(kW, kH, src);
    sc->small = make_image(kW / 2, kH / 2, src);
    // The target must be both a blit destination and a colour attachment, because the raw
    // triangle's framebuffer draws into it.
    sc->target = make_image(kW, kH, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    sc->pass_target = present_pass_test_target();
    return sc;
  }();
  return s;
}

// Either branch returns only once the GPU has finished, so each iteration's wall time covers the
// full GPU work as well as recording.
void submit_wait() {
  if (async_gpu()) {
    frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    frame_wait_all();
  } else {
    end_and_wait(VK_NULL_HANDLE, VK_NULL_HANDLE);
  }
}

// One route of the present path: recorded into a fresh buffer, submitted and waited for.
template <class F>
void run(benchmark::State& state, F record) {
  Scene* s = scene();
  if (!s) return state.SkipWithError("no Vulkan device");
  // The GPU lock is held across every iteration, so nothing else records or submits while a route
  // is measured.
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  u64 recording = 0;
  for (auto _ : state) {
    if (!begin(false)) return state.SkipWithError("no command buffer");
    // Only recording is timed here, for the record_us counter; the benchmark's real time also
    // includes submitting and waiting.
    const u64 t0 = plat::monotonic_ns();
    record(sync_cb(), *s);
    recording += plat::monotonic_ns() - t0;
    submit_wait();
  }
  // Average recording time in microseconds: for example, 30,000 ns over 10 iterations gives 3.
  state.counters["record_us"] = double(recording) / 1e3 / double(state.iterations());
}

void BM_BlitRoute(benchmark::State& state) {
  run(state, [](VkCommandBuffer cb, Scene& s) {
    transition(cb, s.source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Resetting the tracked layout each iteration makes the transition start from UNDEFINED, the
    // same barrier BM_RawBlit records for the target.
    s.target.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    transition(cb, s.target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    record_blit(cb, s.source, s.target, {kW, kH}, nullptr);
  });
}

// A full barrier on the whole colour subresource, from all commands to all commands, making any
// earlier memory write visible to later reads and writes.
void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
}

void BM_RawBlit(benchmark::State& state) {
  bool first = true;
  run(state, [&](VkCommandBuffer cb, Scene& s) {
    // On the first iteration the source's earlier contents and layout are treated as undefined;
    // after that it is already in TRANSFER_SRC from the previous iteration.
    barrier(cb, s.source.image, first ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    first = false;
    barrier(cb, s.target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.dstSubresource = blit.srcSubresource;
    // Source and destination regions are the same full size, so the blit copies without scaling.
    blit.srcOffsets[1] = {s32(kW), s32(kH), 1};
    blit.dstOffsets[1] = blit.srcOffsets[1];
    p_vkCmdBlitImage(cb, s.source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.target.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
  });
  // Records the layout the raw barriers left the source in, so the next route's transition()
  // starts from the right layout.
  scene()->source.layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
}

void BM_PresentPass(benchmark::State& state) {
  // Skips only when the scene exists but has no pass target; when there is no scene, run() skips
  // on its own.
  if (scene() && !scene()->pass_target) return state.SkipWithError("the present pass could not be made");
  run(state, [](VkCommandBuffer cb, Scene& s) {
    // A failed record aborts the run rather than timing an incomplete command buffer.
    if (!present_pass_record(cb, s.source, nullptr, 0)) std::abort();
  });
}

// The same triangle with no fitting, turning or shapes: one sampled texture.
struct RawTriangle {
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;

  void make(Scene& s) {
    VkDevice d = vk_device();
    VkAttachmentDescription a{};
    a.format = VK_FORMAT_R8G8B8A8_UNORM;
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    // Earlier target contents are not loaded. The initial layout stays UNDEFINED, and the pass
    // leaves the target in TRANSFER_SRC at its end.
    a.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkRenderPassCreateInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rp.attachmentCount = 1;
    rp.pAttachments = &a;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    p_vkCreateRenderPass(d, &rp, nullptr, &pass);
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = pass;
    fb.attachmentCount = 1;
    // Draws straight into the scene's target view, which is why the target carries
    // colour-attachment usage.
    fb.pAttachments = &s.target.view;
    fb.width = kW;
    fb.height = kH;
    fb.layers = 1;
    p_vkCreateFramebuffer(d, &fb, nullptr, &framebuffer);
    VkSampler sampler = make_linear_sampler();
    VkDescriptorSetLayoutBinding b{};
    b.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    b.descriptorCount = 1;
    b.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    // The sampler is immutable in the set layout, so the image info written below passes
    // VK_NULL_HANDLE for its sampler.
    b.pImmutableSamplers = &sampler;
    VkDescriptorSetLayoutCreateInfo sl{};
    sl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    sl.bindingCount = 1;
    sl.pBindings = &b;
    p_vkCreateDescriptorSetLayout(d, &sl, nullptr, &set_layout);
    VkPipelineLayoutCreateInfo pl{};
    pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &set_layout;
    p_vkCreatePipelineLayout(d, &pl, nullptr, &layout);
    // A pool for one set, enough for the single descriptor set allocated next.
    VkDescriptorPool pool = make_pair_pool(1);
    set = allocate_set(pool, set_layout);
    // The layout named here must match the one the source is moved to before each draw.
    VkDescriptorImageInfo ii{VK_NULL_HANDLE, s.source.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(d, 1, &w, 0, nullptr);
    // Wraps each embedded SPIR-V array in a shader module; codeSize is in bytes, which is what
    // sizeof gives.
    auto module = [&](const u32* code, u64 bytes) {
      VkShaderModuleCreateInfo mi{};
      mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      mi.codeSize = bytes;
      mi.pCode = code;
      VkShaderModule m = VK_NULL_HANDLE;
      p_vkCreateShaderModule(d, &mi, nullptr, &m);
      return m;
    };
    VkPipelineShaderStageCreateInfo st[2] = {};
    st[0].sType = st[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    st[0].module = module(k_raw_textured_vert, sizeof k_raw_textured_vert);
    st[0].pName = "main";
    st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    st[1].module = module(k_raw_textured_frag, sizeof k_raw_textured_frag);
    st[1].pName = "main";
    // No vertex buffers or attributes, so the three vertices the draw asks for must get their
    // positions from the vertex shader itself.
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkViewport viewport{0, 0, float(kW), float(kH), 0, 1};
    VkRect2D scissor{{0, 0}, {kW, kH}};
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vp.viewportCount = 1;
    vp.pViewports = &viewport;
    vp.scissorCount = 1;
    vp.pScissors = &scissor;
    // Zeroed fields give filled polygons, no culling and counter-clockwise front faces, so the
    // triangle is drawn whichever way it winds.
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState att{};
    // Blending stays off and all four channels are written.
    att.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo cbs{};
    cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cbs.attachmentCount = 1;
    cbs.pAttachments = &att;
    VkGraphicsPipelineCreateInfo gp{};
    gp.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    gp.stageCount = 2;
    gp.pStages = st;
    gp.pVertexInputState = &vi;
    gp.pInputAssemblyState = &ia;
    gp.pViewportState = &vp;
    gp.pRasterizationState = &rs;
    gp.pMultisampleState = &ms;
    gp.pColorBlendState = &cbs;
    gp.layout = layout;
    gp.renderPass = pass;
    p_vkCreateGraphicsPipelines(d, VK_NULL_HANDLE, 1, &gp, nullptr, &pipeline);
  }
};

// The raw objects are made on the first run that has a scene and are then reused by every later
// run.
void BM_RawTexturedTriangle(benchmark::State& state) {
  static RawTriangle raw;
  if (Scene* s = scene(); s && !raw.pipeline) raw.make(*s);
  run(state, [](VkCommandBuffer cb, Scene& s) {
    // Moves the source into the read-only layout that the descriptor set was written with.
    transition(cb, s.source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = raw.pass;
    rb.framebuffer = raw.framebuffer;
    rb.renderArea = {{0, 0}, {kW, kH}};
    p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, raw.pipeline);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, raw.layout, 0, 1, &raw.set, 0, nullptr);
    // One instance of three vertices, with no vertex buffer bound.
    p_vkCmdDraw(cb, 3, 1, 0, 0);
    p_vkCmdEndRenderPass(cb);
  });
}

void BM_Fxaa(benchmark::State& state) {
  run(state, [](VkCommandBuffer cb, Scene& s) {
    if (!fxaa_record(cb, s.source)) std::abort();
  });
}

// Upscales the half-size source to the full-size target; the target's layout is reset each
// iteration as in BM_BlitRoute.
void BM_Fsr(benchmark::State& state) {
  run(state, [](VkCommandBuffer cb, Scene& s) {
    // The target's previous contents are not needed, so each iteration starts it from UNDEFINED.
    s.target.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!fsr_record(cb, s.small, s.target, {kW, kH}, nullptr)) std::abort();
  });
}

// Real time and a two-second minimum run add "/min_time:2.000/real_time" to each name that main
// looks up.
BENCHMARK(BM_BlitRoute)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RawBlit)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PresentPass)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RawTexturedTriangle)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Fxaa)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Fsr)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Plain initialisation here, with no interleaving of repetitions.
  benchmark::Initialize(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_time_ratio("blit route / raw vkCmdBlitImage (1280x720)", "BM_BlitRoute/min_time:2.000/real_time",
                            "BM_RawBlit/min_time:2.000/real_time", "<= 1.1x");
  reporter.print_time_ratio("present pass / raw textured triangle (1280x720)",
                            "BM_PresentPass/min_time:2.000/real_time",
                            "BM_RawTexturedTriangle/min_time:2.000/real_time", "<= 1.2x");
  reporter.print_time_ratio("FXAA (1280x720) / raw vkCmdBlitImage", "BM_Fxaa/min_time:2.000/real_time",
                            "BM_RawBlit/min_time:2.000/real_time", "reported");
  reporter.print_time_ratio("FSR 1 (640x360 to 1280x720) / raw vkCmdBlitImage", "BM_Fsr/min_time:2.000/real_time",
                            "BM_RawBlit/min_time:2.000/real_time", "reported");
  std::printf("CPU recording per present: the record_us counter of each route (target: under 50 us)\n");
  return 0;
}
