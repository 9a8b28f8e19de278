// Graphics pipeline libraries on a device with fast linking: parts shared between
// programs, linked pipelines replaced by optimised ones only after the GPU finished with
// them, probes that miss, the start-up job and the period report.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "attribs_vert.h"
#include "colour_frag.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_build.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "one_select_frag.h"
#include "tests/pipelines/draw_fixture.h"
#include "tests/pipelines/pl_fixture.h"
#include "tests/support/wait.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

// Library parts made (not probed), per part bit; fast links; destroyed pipelines.
std::atomic<int> g_parts[9];
std::atomic<int> g_links{0};
std::mutex g_destroyed_mutex;
std::set<VkPipeline> g_destroyed;
PFN_vkCreateGraphicsPipelines g_real_create = nullptr;
PFN_vkDestroyPipeline g_real_destroy = nullptr;

// Probes that hit, as a driver whose cache holds them: 1 whole pipelines and library
// parts, 2 library parts only.
int g_hits = 0;
VkResult VKAPI_CALL counting_create(VkDevice d, VkPipelineCache c, u32 n, const VkGraphicsPipelineCreateInfo* info,
                                    const VkAllocationCallbacks* a, VkPipeline* out) {
  const bool probe = info->flags & VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
  if (probe && g_hits && (g_hits == 1 || (info->flags & VK_PIPELINE_CREATE_LIBRARY_BIT_KHR))) {
    VkGraphicsPipelineCreateInfo plain = *info;
    plain.flags &= ~VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
    return g_real_create(d, c, n, &plain, a, out);
  }
  for (auto* n2 = static_cast<const VkBaseInStructure*>(info->pNext); n2; n2 = n2->pNext) {
    if (n2->sType == VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT && !probe)
      ++g_parts[reinterpret_cast<const VkGraphicsPipelineLibraryCreateInfoEXT*>(n2)->flags & 0xf];
    if (n2->sType == VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR) ++g_links;
  }
  return g_real_create(d, c, n, info, a, out);
}
void VKAPI_CALL recording_destroy(VkDevice d, VkPipeline p, const VkAllocationCallbacks* a) {
  {
    std::lock_guard<std::mutex> lock(g_destroyed_mutex);
    g_destroyed.insert(p);
  }
  g_real_destroy(d, p, a);
}
bool destroyed(VkPipeline p) {
  std::lock_guard<std::mutex> lock(g_destroyed_mutex);
  return g_destroyed.count(p) != 0;
}

constexpr int kPre = VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT;
constexpr int kFs = VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT;

class GplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::device_up();
    ASSERT_TRUE(vk_gpl());
    if (!g_real_create) {
      test::with_workers_parked([] {
        g_real_create = vk::p_vkCreateGraphicsPipelines;
        vk::p_vkCreateGraphicsPipelines = counting_create;
        g_real_destroy = vk::p_vkDestroyPipeline;
        vk::p_vkDestroyPipeline = recording_destroy;
      });
    }
    for (auto& p : g_parts) p = 0;
    g_links = 0;
  }
  std::lock_guard<std::recursive_mutex> lock_{gpu_lock()};
};

std::vector<test::Vertex> full(std::array<float, 4> c) {
  return {{{-1, -1, 0.5f, 1}, {c[0], c[1], c[2], c[3]}},
          {{3, -1, 0.5f, 1}, {c[0], c[1], c[2], c[3]}},
          {{-1, 3, 0.5f, 1}, {c[0], c[1], c[2], c[3]}}};
}

using Gpl = GplTest;

TEST_F(Gpl, ANewPairIsLinkedFromItsPartsAndItsOptimisedPipelineReplacesItLater) {
  if (!async_pipelines()) GTEST_SKIP() << "linked pipelines are kept only with asynchronous pipelines";
  auto vs = test::shader("b000000000000001", k_attribs_vert, sizeof k_attribs_vert);
  auto fs = test::shader("b000000000000002", k_colour_frag, sizeof k_colour_frag);
  const ProgramLayout& layout = program_layout({vs.get(), fs.get()});
  const PipelineKey k = test::opaque_key(vs.get(), fs.get());
  VkPipeline linked = graphics_pipeline(k, layout, false);
  ASSERT_NE(linked, VK_NULL_HANDLE);
  for (int part : {1, 2, 4, 8}) EXPECT_EQ(g_parts[part], 1) << "part " << part;
  EXPECT_EQ(g_links, 1);

  test::Target target(false);
  target.draw({0, 0, 0, 1}, 1, {{linked, full({0, 1, 0, 1}), 0, raster_depth_state(k)}});
  EXPECT_EQ(target.pixel(5, 5), (std::array<u8, 4>{0, 255, 0, 255}));

  // The swap happens while a submission is recorded: the linked pipeline lives until the
  // GPU has finished that submission.
  ASSERT_NE(frame_begin(true), VK_NULL_HANDLE);
  const u64 serial = frame_recording_serial();
  VkPipeline optimised;
  while ((optimised = graphics_pipeline(k, layout, false)) == linked) std::this_thread::yield();
  ASSERT_NE(optimised, VK_NULL_HANDLE);
  EXPECT_LT(frame_completed(), serial);
  free_retired_pipelines();
  EXPECT_FALSE(destroyed(linked));
  frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
  frame_wait_all();
  ASSERT_GE(frame_completed(), serial);
  free_retired_pipelines();
  EXPECT_TRUE(destroyed(linked));
  EXPECT_EQ(graphics_pipeline(k, layout, false), optimised);
  target.draw({0, 0, 0, 1}, 1, {{optimised, full({1, 0, 0, 1}), 0, raster_depth_state(k)}});
  EXPECT_EQ(target.pixel(5, 5), (std::array<u8, 4>{255, 0, 0, 255}));

  // The report counts the period's work once and starts over.
  gpl_log();
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: GPL: libraries vi+pre+fs+out 1+1+1+1 ("), 1) << test::run_log();
  EXPECT_EQ(test::count_of(test::run_log(), "fast links 1 ("), 1);
  EXPECT_EQ(test::count_of(test::run_log(), "optimised swapped in 1, compiled in place 0"), 1);
  gpl_log();
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: GPL: libraries"), 1);
}

TEST_F(Gpl, TwoProgramsWithOneVertexShaderShareItsPreRasterizationPart) {
  auto vs = test::shader("b000000000000011", k_attribs_vert, sizeof k_attribs_vert);
  auto fs1 = test::shader("b000000000000012", k_colour_frag, sizeof k_colour_frag);
  auto fs2 = test::shader("b000000000000013", k_one_select_frag, sizeof k_one_select_frag);
  const ProgramLayout& a = program_layout({vs.get(), fs1.get()});
  const ProgramLayout& b = program_layout({vs.get(), fs2.get()});
  ASSERT_NE(a.pipeline_layout, b.pipeline_layout);
  EXPECT_NE(graphics_pipeline(test::opaque_key(vs.get(), fs1.get()), a, false), VK_NULL_HANDLE);
  EXPECT_NE(graphics_pipeline(test::opaque_key(vs.get(), fs2.get()), b, false), VK_NULL_HANDLE);
  EXPECT_EQ(g_parts[kPre], 1);
  EXPECT_EQ(g_parts[kFs], 2);
  // Without a fragment stage the fragment part has no stage (and its own key).
  EXPECT_NE(graphics_pipeline(test::opaque_key(vs.get(), nullptr), program_layout({vs.get()}), false), VK_NULL_HANDLE);
  EXPECT_EQ(g_parts[kFs], 3);
}

TEST_F(Gpl, TheStartUpJobCompilesTheShaderPartsWithoutKeepingThem) {
  auto vs = test::shader("b000000000000031", k_attribs_vert, sizeof k_attribs_vert);
  auto fs = test::shader("b000000000000032", k_colour_frag, sizeof k_colour_frag);
  const ProgramLayout& layout = program_layout({vs.get(), fs.get()});
  EXPECT_FALSE(gpl_program_job(nullptr, fs.get(), layout));
  auto job = gpl_program_job(vs.get(), fs.get(), layout);
  if (render_pass_objects()) {
    EXPECT_FALSE(job) << "render-pass objects: no start-up job";
    return;
  }
  ASSERT_TRUE(job);
  job();
  EXPECT_EQ(g_parts[kPre], 1);
  EXPECT_EQ(g_parts[kFs], 1);
  EXPECT_EQ(g_parts[1] + g_parts[8], 0);
  // Not kept: the draw makes its own parts.
  PipelineKey k{};
  k.vs = vs.get();
  k.fs = fs.get();
  k.topology = 4;
  k.polygon.polygon_mode = 2;
  EXPECT_NE(graphics_pipeline(k, layout, false), VK_NULL_HANDLE);
  EXPECT_EQ(g_parts[kPre], 2);
}

TEST_F(Gpl, AProbeThatMissesDefersTheDrawAndMakesNoPart) {
  if (!async_pipelines() || !vk_pipeline_cache_control()) GTEST_SKIP() << "no skippable draws or no probes";
  auto vs = test::shader("b000000000000021", k_attribs_vert, sizeof k_attribs_vert);
  auto fs = test::shader("b000000000000022", k_colour_frag, sizeof k_colour_frag);
  const ProgramLayout& layout = program_layout({vs.get(), fs.get()});
  gpl_log();
  const std::string before = test::run_log();
  EXPECT_EQ(graphics_pipeline(test::opaque_key(vs.get(), fs.get()), layout, true), VK_NULL_HANDLE);
  // The whole pipeline and both shader parts were probed; nothing was made on this thread.
  EXPECT_EQ(g_links, 0);
  gpl_log();
  const std::string report = test::run_log().substr(before.size());
  EXPECT_NE(report.find("(2 needed a compile), cache probes 1 (0 hits"), std::string::npos) << report;
  // The draw's pipeline comes from the pool.
  VkPipeline p;
  while ((p = graphics_pipeline(test::opaque_key(vs.get(), fs.get()), layout, true)) == VK_NULL_HANDLE) std::this_thread::yield();
  // Its shader parts are made by a job of their own: wait for them, so that they are not
  // counted as a later test's.
  EXPECT_TRUE(test::wait_until([] { return g_parts[kPre] == 1 && g_parts[kFs] == 1; }));
}

TEST_F(Gpl, ProbesThatHitGiveASkippableDrawItsPipelineAtOnce) {
  if (!async_pipelines() || !vk_pipeline_cache_control()) GTEST_SKIP() << "no skippable draws or no probes";
  auto vs = test::shader("b000000000000051", k_attribs_vert, sizeof k_attribs_vert);
  auto fs = test::shader("b000000000000052", k_colour_frag, sizeof k_colour_frag);
  const ProgramLayout& layout = program_layout({vs.get(), fs.get()});
  gpl_log();
  const std::string before = test::run_log();
  // The whole pipeline is in the cache.
  g_hits = 1;
  EXPECT_NE(graphics_pipeline(test::opaque_key(vs.get(), fs.get()), layout, true), VK_NULL_HANDLE);
  EXPECT_EQ(g_links, 0);
  // Only its shader parts are: they are taken and linked with the other two.
  g_hits = 2;
  PipelineKey other = test::opaque_key(vs.get(), fs.get());
  other.channel_mask[0] = 0xe;  // a mask no other test counts: its optimised compile may finish later
  EXPECT_NE(graphics_pipeline(other, layout, true), VK_NULL_HANDLE);
  g_hits = 0;
  EXPECT_EQ(g_links, 1);
  EXPECT_EQ(g_parts[kPre] + g_parts[kFs], 0);
  gpl_log();
  const std::string report = test::run_log().substr(before.size());
  EXPECT_NE(report.find("shader libraries from the cache 2 (0 needed a compile), cache probes 2 (1 hits"),
            std::string::npos)
      << report;
}

// NX_GPL_DYNAMIC=0: culling, depth and stencil stay pipeline state.
using GplStatic = GplTest;

TEST_F(GplStatic, TheStateIsBakedIn) {
  EXPECT_FALSE(gpl_dynamic_state());
  EXPECT_EQ(test::count_of(test::run_log(),
                           "nvn/vk: GPL: cull, front face, depth bias enable, depth and stencil tests static "
                           "(NX_GPL_DYNAMIC=0)"),
            1);
  auto vs = test::shader("b000000000000041", k_attribs_vert, sizeof k_attribs_vert);
  PipelineKey a = test::opaque_key(vs.get(), nullptr);
  PipelineKey b = a;
  b.polygon.cull_face = 2;
  PipelineKey na, nb;
  EXPECT_FALSE(byte_key(a, na) == byte_key(b, nb));
  EXPECT_EQ(nb.polygon.cull_face, 2u);
}

}  // namespace
}  // namespace nx::nvn
