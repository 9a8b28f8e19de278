// Replay CPU cost per draw in a busy scene (forty programs, two hundred textures, four
// targets; every draw's uniform bytes new each frame, one draw in ten binding another
// texture or program than the frame before), at 500 and at 10,000 draws a frame,
// against plain Vulkan recording the same draws: once with every object made up front,
// once allocating and writing the descriptor sets of every draw. Both sides are timed
// in the recording thread's CPU time (the device's own threads, which run the draws,
// share the pinned cores), over the same work: recording the list, from its command
// buffer's begin to its end, the game's uniform bytes written before the window. Resets
// are outside both windows: the replay's pool resets run on its janitor thread, and the
// plain recorder resets its command buffer and per-draw set pool after its window. The
// replay's window also holds its queue submission, which the plain recordings never
// make. Timed once pipelines are made and the upload ring has gone round.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/thread_clock.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_sha1.h"
#include "nvn/front/nvn_support_buffer.h"
#include "nvn/replay/nvn_remembered.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/resources/device_buffer.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "tests/gamelib/data/scene_busy_data.h"
#include "tests/gamelib/data/scene_shaders.h"
#include "tests/support/loaded_game.h"
#include "tests/support/plain_vk.h"
#include "vk/vk_gen.h"

namespace {

using namespace nx;
using namespace nx::vk;
using namespace scene_busy;
using bench::thread_cpu_ns;

// The scene's lists for `draws` draws a list, recorded once per size.
struct Busy {
  std::vector<std::shared_ptr<nvn::CmdList>> lists;
  u8* uniforms = nullptr;  // draw d's blocks at d * kDrawBytes
  u32 draws = 0;

  // Writes every draw's uniform bytes of frame f, as the game does before it submits.
  void write_uniforms(u32 f) const {
    for (u32 d = 0; d < draws; ++d) {
      float transform[4], tint[4];
      scene_busy::uniforms(d, f, transform, tint);
      std::memcpy(uniforms + u64(d) * kDrawBytes, transform, 16);
      std::memcpy(uniforms + u64(d) * kDrawBytes + kBlockBytes, tint, 16);
    }
  }
};

// The SPIR-V of the forty fragment stages: the textured stage under each one's key.
void write_fragment_spirv(const std::string& dir) {
  const std::vector<u32> words = test::scene_spirv(scene::kTexturedFragment);
  for (u32 p = 0; p < kPrograms; ++p) {
    u8 code[scene::kCodeSize];
    fragment_code(p, code);
    std::ofstream(dir + "/spirv/" + nvn::shader_hash(code, sizeof code) + ".spv", std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
  }
}

const Busy* busy(u32 draws) {
  static std::mutex lock;
  static std::vector<std::unique_ptr<Busy>> made;
  std::lock_guard<std::mutex> hold(lock);
  for (const auto& b : made)
    if (b->draws == draws) return b->lists.empty() ? nullptr : b.get();
  auto b = std::make_unique<Busy>();
  b->draws = draws;
  const test::LoadedGame& game = test::load_synthetic_game();
  bool device = false;
  {
    std::lock_guard<std::recursive_mutex> gpu(nvn::gpu_lock());
    device = nvn::init();
  }
  if (device) {
    static const bool written = (write_fragment_spirv(game.dir), true);
    (void)written;
    CPU cpu{};
    cpu.sp = kernel_alloc(0x10000, 16) + 0x10000;
    cpu.x[0] = draws;
    call(cpu, test::defined_symbol(game.lib->main, "scene_busy_work_bytes"));
    const u64 work = cpu.x[0];
    cpu.x[0] = (kernel_alloc(work + 0x1000, 16) + 0xfff) & ~0xfffull;
    const u64 out = kernel_alloc(8 * (kLists + 1), 16);
    cpu.x[1] = out;
    cpu.x[2] = draws;
    call(cpu, test::defined_symbol(game.lib->main, "scene_busy_lists"));
    const u64* handles = reinterpret_cast<const u64*>(out);
    for (u32 l = 0; l < kLists; ++l) b->lists.push_back(nvn::command_list(handles[l]));
    b->uniforms = reinterpret_cast<u8*>(handles[kLists]);
    if (std::any_of(b->lists.begin(), b->lists.end(), [](const auto& l) { return !l; })) b->lists.clear();
  }
  made.push_back(std::move(b));
  return made.back()->lists.empty() ? nullptr : made.back().get();
}

void BM_BusyReplay(benchmark::State& state) {
  const Busy* b = busy(u32(state.range(0)));
  if (!b) return state.SkipWithError("no Vulkan device or the scene could not be recorded");
  // Pipelines are made by the first rounds; then the upload ring goes round once.
  u32 frame = 0;
  auto submit = [&] {
    b->write_uniforms(frame);
    nvn::gpu_submit({b->lists[frame % kLists]}, nullptr);
    frame += 1;
  };
  for (u32 k = 0; k < 3 * kLists; ++k) submit();
  const u64 per_list = std::max<u64>(nvn::frame_upload_used(), 1);
  for (u64 k = 0, n = std::min<u64>(nvn::frame_ring_size() / per_list + 1, 2000); k < n; ++k) submit();
  const u64 performed = nvn::replay::g_stats[nvn::replay::kStatPerformed];
  const u64 remembered = nvn::replay::g_remembered, remembered_sets = nvn::replay::g_remembered_sets;
  const u64 remembered_buffers = nvn::replay::g_remembered_buffers;
  for (auto _ : state) {
    b->write_uniforms(frame);
    const u64 start = thread_cpu_ns();
    nvn::gpu_submit({b->lists[frame % kLists]}, nullptr);
    state.SetIterationTime(double(thread_cpu_ns() - start) * 1e-9);
    frame += 1;
  }
  const u64 drawn = nvn::replay::g_stats[nvn::replay::kStatPerformed] - performed;
  state.counters["drawn_per_list"] = double(drawn) / double(state.iterations());
  // A ratio against the plain recorder's draws holds only when the replay drew them all.
  if (drawn != u64(b->draws) * state.iterations())
    return state.SkipWithError("the replay did not draw the plain recorder's draws");
  // The share of draws that took their lookups from an earlier replay.
  state.counters["remembered"] = drawn ? double(nvn::replay::g_remembered - remembered) / double(drawn) : 0.0;
  // The share that bound their remembered sets again.
  state.counters["sets_again"] =
      drawn ? double(nvn::replay::g_remembered_sets - remembered_sets) / double(drawn) : 0.0;
  // The share whose buffer bindings came from their remembered sets.
  state.counters["buffers_again"] =
      drawn ? double(nvn::replay::g_remembered_buffers - remembered_buffers) / double(drawn) : 0.0;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BusyReplay)->Arg(500)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

using test::plain::info_of;

// The same draws recorded through plain Vulkan: the scene's SPIR-V, forty pipelines,
// two hundred sampled images, four colour targets, the uniform blocks copied from the
// game's memory into a mapped buffer per draw.
struct Plain {
  VkDevice device = nvn::vk_device();
  VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
  VkDescriptorSetLayout layouts[3] = {};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipelines[kPrograms] = {};
  using Image = test::plain::Image;
  Image textures[kTextures], targets[kTargets];
  VkSampler sampler = VK_NULL_HANDLE;
  VkBuffer vertices = VK_NULL_HANDLE, uniforms = VK_NULL_HANDLE;
  VkDeviceMemory vertex_memory = VK_NULL_HANDLE, uniform_memory = VK_NULL_HANDLE;
  u8* mapped = nullptr;
  VkDescriptorPool fixed = VK_NULL_HANDLE, per_draw = VK_NULL_HANDLE;
  VkDescriptorSet buffers = VK_NULL_HANDLE, texture_sets[kTextures] = {};
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  u32 draws;
  bool ok = false;
  static constexpr u64 kStride = 256;  // a draw's two blocks, each at a 256-byte offset

  explicit Plain(u32 n) : draws(n) { ok = make(); }
  ~Plain() {
    p_vkDeviceWaitIdle(device);
    if (pool) p_vkDestroyCommandPool(device, pool, nullptr);
    if (fixed) p_vkDestroyDescriptorPool(device, fixed, nullptr);
    if (per_draw) p_vkDestroyDescriptorPool(device, per_draw, nullptr);
    for (VkPipeline p : pipelines)
      if (p) p_vkDestroyPipeline(device, p, nullptr);
    if (layout) p_vkDestroyPipelineLayout(device, layout, nullptr);
    for (VkDescriptorSetLayout l : layouts)
      if (l) p_vkDestroyDescriptorSetLayout(device, l, nullptr);
    for (VkShaderModule m : {vs, fs})
      if (m) p_vkDestroyShaderModule(device, m, nullptr);
    for (Image& im : textures) test::plain::free_image(im);
    for (Image& im : targets) test::plain::free_image(im);
    if (sampler) p_vkDestroySampler(device, sampler, nullptr);
    for (VkBuffer b : {vertices, uniforms})
      if (b) p_vkDestroyBuffer(device, b, nullptr);
    for (VkDeviceMemory m : {vertex_memory, uniform_memory})
      if (m) p_vkFreeMemory(device, m, nullptr);
  }

  VkShaderModule module(scene::Shader shader) { return test::plain::make_module(test::scene_spirv(shader)); }
  VkDescriptorPool descriptor_pool(u32 sets) {
    return test::plain::make_descriptor_pool(sets, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3 * sets},
                                                    {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2 * sets},
                                                    {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sets}});
  }
  VkDescriptorSet allocate(VkDescriptorPool from, u32 set) { return test::plain::allocate_set(from, layouts[set]); }
  // Set 0: the support block, then vp_c3 and fp_c3 at the given offsets (dynamic ones
  // with offsets 0).
  void write_buffers(VkDescriptorSet set, VkDescriptorType type, u64 vertex_at, u64 fragment_at) {
    test::plain::write_blocks(set, uniforms, vertex_at, fragment_at, kBlockBytes, type);
  }
  void write_texture(VkDescriptorSet set, u32 texture) {
    test::plain::write_texture(set, textures[texture].view, sampler);
  }

  bool make() {
    vs = module(scene::kVertex);
    fs = module(scene::kTexturedFragment);
    const VkShaderStageFlags both = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // Two layouts of set 0: dynamic blocks (objects made before) and plain ones (per draw).
    layouts[0] = test::plain::make_set_layout({{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, both, nullptr},
                             {4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, both, nullptr},
                             {22, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, both, nullptr}});
    layouts[1] = test::plain::make_set_layout({});
    layouts[2] = test::plain::make_set_layout(
        {{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}});
    auto li = info_of<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    li.setLayoutCount = 3;
    li.pSetLayouts = layouts;
    if (!vs || !fs || !layouts[0] || !layouts[1] || !layouts[2] ||
        p_vkCreatePipelineLayout(device, &li, nullptr, &layout) != VK_SUCCESS)
      return false;
    for (VkPipeline& p : pipelines)
      if (!(p = test::plain::make_pipeline(vs, fs, layout, {}))) return false;
    constexpr VkFormat kRgba8 = VK_FORMAT_R8G8B8A8_UNORM;
    for (Image& t : textures)
      if (!test::plain::make_image(t, kRgba8, kTextureSize, VK_IMAGE_USAGE_SAMPLED_BIT)) return false;
    for (Image& t : targets)
      if (!test::plain::make_image(t, kRgba8, kTargetSize, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)) return false;
    auto si = info_of<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    si.maxLod = 0.25f;
    if (p_vkCreateSampler(device, &si, nullptr, &sampler) != VK_SUCCESS) return false;
    const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    if (!nvn::make_device_buffer(sizeof scene::kVertices, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, host, vertices,
                                 vertex_memory) ||
        !nvn::make_device_buffer(kStride * 2 * (draws + 1), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, host, uniforms,
                                 uniform_memory))
      return false;
    void* p = nullptr;
    if (p_vkMapMemory(device, uniform_memory, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) return false;
    mapped = static_cast<u8*>(p);
    fixed = descriptor_pool(kTextures + 1);
    per_draw = descriptor_pool(2 * draws);
    if (!fixed || !per_draw || !(buffers = allocate(fixed, 0))) return false;
    write_buffers(buffers, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, kStride * 2, kStride * 2);
    for (u32 k = 0; k < kTextures; ++k) {
      if (!(texture_sets[k] = allocate(fixed, 2))) return false;
      write_texture(texture_sets[k], k);
    }
    auto ci = info_of<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    ci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    ci.queueFamilyIndex = nvn::vk_queue_family();
    if (p_vkCreateCommandPool(device, &ci, nullptr, &pool) != VK_SUCCESS) return false;
    auto ai = info_of<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    return p_vkAllocateCommandBuffers(device, &ai, &cb) == VK_SUCCESS;
  }

  // Records list `list` of the scene with the uniform bytes in `game` (draw d's at
  // d * kDrawBytes): the four targets' passes, each draw's blocks copied into the
  // mapped buffer. With sets per draw, they come from `per_draw`, which `reset` empties.
  void record(u32 list, const u8* game, bool sets_per_draw) {
    auto bi = info_of<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(cb, &bi);
    const VkViewport viewport{0, float(kTargetSize), float(kTargetSize), -float(kTargetSize), 0, 1};
    const VkRect2D area{{0, 0}, {kTargetSize, kTargetSize}};
    const VkDeviceSize zero = 0;
    u32 d = 0;
    for (u32 t = 0; t < kTargets; ++t) {
      auto attachment = info_of<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
      attachment.imageView = targets[t].view;
      attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      std::memcpy(attachment.clearValue.color.float32, scene::kClear, 16);
      auto ri = info_of<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
      ri.renderArea = area;
      ri.layerCount = 1;
      ri.colorAttachmentCount = 1;
      ri.pColorAttachments = &attachment;
      p_vkCmdBeginRendering(cb, &ri);
      p_vkCmdSetViewport(cb, 0, 1, &viewport);
      p_vkCmdSetScissor(cb, 0, 1, &area);
      p_vkCmdBindVertexBuffers(cb, 0, 1, &vertices, &zero);
      u32 bound = ~0u;
      for (const u32 end = (t + 1) * draws / kTargets; d < end; ++d) {
        const u32 p = program_of(d, draws, list);
        if (p != bound) p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[p]);
        bound = p;
        const u64 at = kStride * 2 * (d + 1);
        std::memcpy(mapped + at, game + u64(d) * kDrawBytes, kBlockBytes);
        std::memcpy(mapped + at + kStride, game + u64(d) * kDrawBytes + kBlockBytes, kBlockBytes);
        const u32 texture = texture_of(d, list);
        if (sets_per_draw) {
          VkDescriptorSet sets[3] = {allocate(per_draw, 0), VK_NULL_HANDLE, allocate(per_draw, 2)};
          write_buffers(sets[0], VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, at, at + kStride);
          write_texture(sets[2], texture);
          const u32 offsets[2] = {0, 0};
          p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &sets[0], 2, offsets);
          p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 2, 1, &sets[2], 0, nullptr);
        } else {
          const u32 offsets[2] = {u32(at - kStride * 2), u32(at + kStride - kStride * 2)};
          p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &buffers, 2, offsets);
          p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 2, 1, &texture_sets[texture], 0,
                                    nullptr);
        }
        p_vkCmdDraw(cb, 4, 1, 0, 0);
      }
      p_vkCmdEndRendering(cb);
    }
    p_vkEndCommandBuffer(cb);
  }

  // What the recording took, freed for the next one.
  void reset(bool sets_per_draw) {
    p_vkResetCommandBuffer(cb, 0);
    if (sets_per_draw) p_vkResetDescriptorPool(device, per_draw, 0);
  }
};

void direct(benchmark::State& state, bool sets_per_draw) {
  const Busy* b = busy(u32(state.range(0)));
  if (!b) return state.SkipWithError("no Vulkan device or the scene could not be recorded");
  Plain plain(b->draws);
  if (!plain.ok) return state.SkipWithError("the plain recorder's objects could not be made");
  u32 frame = 0;
  for (auto _ : state) {
    b->write_uniforms(frame);
    const u64 start = thread_cpu_ns();
    plain.record(frame % kLists, b->uniforms, sets_per_draw);
    state.SetIterationTime(double(thread_cpu_ns() - start) * 1e-9);
    plain.reset(sets_per_draw);
    frame += 1;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BusyDirect(benchmark::State& state) { direct(state, false); }
BENCHMARK(BM_BusyDirect)->Arg(500)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BusyDirectSetsPerDraw(benchmark::State& state) { direct(state, true); }
BENCHMARK(BM_BusyDirectSetsPerDraw)->Arg(500)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nthe recording thread's CPU time a list, both sides from the recording's begin to its end;\n"
              "resets outside both (the replay's run on its janitor thread), the replay's queue submission inside\n");
  // Targets of this step toward the driver's own pace (2x objects made before).
  struct Size {
    const char* draws;
    const char* made_before;
    const char* per_draw;
  };
  for (const Size& n : {Size{"500", "at most 6x", "at most 3x"}, Size{"10000", "at most 5x", "at most 1.5x"}}) {
    const std::string replay = std::string("BM_BusyReplay/") + n.draws + "/manual_time";
    const std::string label = std::string("busy scene, ") + n.draws + " draws: ";
    reporter.print_time_ratio((label + "replay / objects made before").c_str(), replay,
                              std::string("BM_BusyDirect/") + n.draws + "/manual_time", n.made_before);
    reporter.print_time_ratio((label + "replay / sets made per draw").c_str(), replay,
                              std::string("BM_BusyDirectSetsPerDraw/") + n.draws + "/manual_time", n.per_draw);
  }
  // Per draw at 10,000 over per draw at 500: the time of a list scales by 20.
  const double small = reporter.seconds("BM_BusyReplay/500/manual_time"),
               large = reporter.seconds("BM_BusyReplay/10000/manual_time");
  if (small > 0 && large > 0)
    std::printf("%-52s %6.2fx  (target: at most 1.2x)\n", "busy scene: per draw at 10,000 / at 500",
                large / 20.0 / small);
  benchmark::Shutdown();
  return 0;
}
