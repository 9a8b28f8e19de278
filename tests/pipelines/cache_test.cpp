// The pipeline cache file per GPU, the creation report, and cache probes that hit.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "attribs_vert.h"
#include "colour_frag.h"
#include "fill_comp.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "nvn/resources/nvn_pipeline_module.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "nvn/resources/nvn_pipeline_stats.h"
#include "platform/os/plat.h"
#include "tests/pipelines/pl_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

// One cache file per GPU: the data root, then /pipelines_, then gpl_ when gpl dynamic state is in
// use, then vendor and device ids as four hex digits each; vendor 0x1234 with device 0x5678 gives
// /pipelines_1234_5678.bin.
std::string expected_path() {
  VkPhysicalDeviceProperties props{};
  vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
  char name[64];
  std::snprintf(name, sizeof name, "/pipelines_%s%04x_%04x.bin", gpl_dynamic_state() ? "gpl_" : "", props.vendorID,
                props.deviceID);
  return plat::data_root() + name;
}

// Returns -1 when the file cannot be opened, which the tests use to show that a file is absent.
long file_size(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override { test::device_up(); }
  // The GPU lock is taken when the fixture is constructed and is held through SetUp and the whole
  // test.
  std::lock_guard<std::recursive_mutex> lock_{gpu_lock()};
};

using CacheFirstRun = CacheTest;

TEST_F(CacheFirstRun, SavesTheDriverDataWhenItGrewOrAtShutdown) {
  const std::string path = expected_path();
  // Removing the file makes the load report 0 bytes.
  std::remove(path.c_str());
  ASSERT_NE(pipeline_cache(), VK_NULL_HANDLE);
  EXPECT_EQ(pipeline_cache_path(), path);
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: pipeline cache " + path + " (0 bytes loaded)"), 1);

  auto cs = test::shader("c000000000000001", k_fill_comp, sizeof k_fill_comp);
  // Creating a pipeline grows the driver's cache, so the save has data to write.
  ASSERT_NE(compute_pipeline(cs.get(), program_layout({cs.get()})), VK_NULL_HANDLE);
  pipeline_cache_save(false);
  // A save with false runs in the background; wait for it before looking at the file.
  wait_background_writes();
  EXPECT_EQ(file_size(path), 32);
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: pipeline cache saved (32 bytes)\n"), 1);
  // No .tmp file is left beside the saved one.
  EXPECT_EQ(file_size(path + ".tmp"), -1);

  // Not grown: the background save writes nothing and the cache stays dirty, so the
  // shutdown save writes it.
  note_pipeline_cache_changed();
  pipeline_cache_save(false);
  wait_background_writes();
  EXPECT_EQ(test::count_of(test::run_log(), "pipeline cache saved"), 1);
  // The shutdown save writes a dirty cache even when it has not grown.
  pipeline_cache_save(true);
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: pipeline cache saved (32 bytes) at shutdown"), 1);
  // Clean now: nothing more to save.
  pipeline_cache_save(true);
  // Two saves in all: the first one and the shutdown one.
  EXPECT_EQ(test::count_of(test::run_log(), "pipeline cache saved"), 2);
}

using CacheSecondRun = CacheTest;

// Expects the 32-byte file saved by the first run at the same path, and loads it.
TEST_F(CacheSecondRun, LoadsTheSavedData) {
  ASSERT_NE(pipeline_cache(), VK_NULL_HANDLE);
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: pipeline cache " + expected_path() + " (32 bytes loaded)"), 1);
}

using CacheOff = CacheTest;

TEST_F(CacheOff, NoCacheAndNoFile) {
  const std::string path = expected_path();
  EXPECT_EQ(pipeline_cache(), VK_NULL_HANDLE);
  // Asked twice: with the cache off it stays null and logs nothing, and pipelines are still
  // created without it.
  EXPECT_EQ(pipeline_cache(), VK_NULL_HANDLE);
  auto cs = test::shader("c000000000000002", k_fill_comp, sizeof k_fill_comp);
  EXPECT_NE(compute_pipeline(cs.get(), program_layout({cs.get()})), VK_NULL_HANDLE);
  pipeline_cache_save(true);
  EXPECT_EQ(file_size(path), -1);
  EXPECT_EQ(test::count_of(test::run_log(), "pipeline cache"), 0);
}

// A driver whose cache already holds every pipeline: compile-required probes succeed.
PFN_vkCreateGraphicsPipelines g_real_create = nullptr;
int g_probes = 0;
// Replaces vkCreateGraphicsPipelines: plain creates pass straight through, while a probe carrying
// FAIL_ON_PIPELINE_COMPILE_REQUIRED is counted and then created without that flag, so it succeeds
// as if the driver's cache had held the pipeline.
VkResult VKAPI_CALL probe_hits(VkDevice d, VkPipelineCache c, u32 n, const VkGraphicsPipelineCreateInfo* info,
                               const VkAllocationCallbacks* a, VkPipeline* out) {
  if (!(info->flags & VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT))
    return g_real_create(d, c, n, info, a, out);
  ++g_probes;
  VkGraphicsPipelineCreateInfo plain = *info;
  plain.flags &= ~VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
  return g_real_create(d, c, n, &plain, a, out);
}

using ProbeHit = CacheTest;

TEST_F(ProbeHit, ASkippableDrawTakesTheCachedPipelineAtOnce) {
  // Needs the path without gpl, and pipeline creation cache control, for the probe flag to be used
  // at all.
  ASSERT_FALSE(vk_gpl());
  if (!vk_pipeline_cache_control()) GTEST_SKIP() << "the device has no pipeline creation cache control";
  // The function pointer is swapped with the workers parked, so no worker thread calls through it
  // mid-swap.
  test::with_workers_parked([] {
    g_real_create = vk::p_vkCreateGraphicsPipelines;
    vk::p_vkCreateGraphicsPipelines = probe_hits;
  });
  auto vs = test::shader("d000000000000001", k_attribs_vert, sizeof k_attribs_vert);
  auto fs = test::shader("d000000000000002", k_colour_frag, sizeof k_colour_frag);
  PipelineKey k{};
  k.vs = vs.get();
  k.fs = fs.get();
  k.topology = 4;
  k.attribs[0] = {46, 0, 0};
  k.attribs[1] = {46, 16, 0};
  k.attrib_count = 2;
  k.streams[0] = {32, 0};
  k.polygon.polygon_mode = 2;
  k.color_count = 1;
  k.color_formats[0] = VK_FORMAT_R8G8B8A8_UNORM;
  // Starts a fresh report period so the later report counts only this pipeline.
  creation_log(60);
  const u64 skipped = g_pipelines_skipped;
  // Asked as a skippable draw: the probe hits, so the pipeline comes back at once and nothing is
  // counted as skipped.
  VkPipeline p = graphics_pipeline(k, program_layout({vs.get(), fs.get()}), true);
  EXPECT_NE(p, VK_NULL_HANDLE);
  EXPECT_EQ(g_probes, 1);
  EXPECT_EQ(g_pipelines_skipped, skipped);
  EXPECT_EQ(pipelines_created(), 1u);
  // A second request returns the same handle.
  EXPECT_EQ(graphics_pipeline(k, program_layout({vs.get(), fs.get()}), true), p);
  // Restores the real function, again with the workers parked.
  test::with_workers_parked([] { vk::p_vkCreateGraphicsPipelines = g_real_create; });

  // The period report names it once and then starts over.
  creation_log(60);
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: created over 60 frames: 1 pipelines ("), 1);
  // The report starts over after each period: a second period with nothing created adds no line.
  creation_log(60);
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: created over"), 1);
}

}  // namespace
}  // namespace nx::nvn
