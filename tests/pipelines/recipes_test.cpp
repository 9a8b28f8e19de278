// The pipeline recipes file: a run remembers its pipelines and the next run builds them
// before its first frame; files from other GPUs, of the wrong size or with damaged
// records. Runs are child processes: the file is read once per process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "attribs_vert.h"
#include "colour_frag.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "nvn/resources/nvn_pipeline_keys.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "platform/os/plat.h"
#include "tests/pipelines/pl_fixture.h"
#include "tests/support/child.h"
#include "tests/support/hostile_file.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

const char* const kVs = "e000000000000001";
const char* const kFs = "e000000000000002";

// The run's three pipelines, made from shaders as the front end makes them.
struct Programs {
  std::unique_ptr<ShaderInfo> vs = test::shader(kVs, k_attribs_vert, sizeof k_attribs_vert);
  std::unique_ptr<ShaderInfo> fs = test::shader(kFs, k_colour_frag, sizeof k_colour_frag);
  // Each pipeline once: true when every one was had.
  bool pipelines(bool may_skip) {
    bool all = true;
    for (u8 mask : {0xf, 0x3}) all = graphics_pipeline(test::opaque_key(vs.get(), fs.get(), mask), layout(), may_skip) && all;
    all = graphics_pipeline(test::opaque_key(vs.get(), nullptr, 0xf), program_layout({vs.get()}), may_skip) && all;
    return all;
  }
  const ProgramLayout& layout() { return program_layout({vs.get(), fs.get()}); }
};

// Pipeline creations of any kind on the thread that counts.
thread_local int t_counting = 0;
std::atomic<int> g_made{0};
PFN_vkCreateGraphicsPipelines g_real_create = nullptr;
VkResult VKAPI_CALL counting_create(VkDevice d, VkPipelineCache c, u32 n, const VkGraphicsPipelineCreateInfo* info,
                                    const VkAllocationCallbacks* a, VkPipeline* out) {
  if (t_counting) ++g_made;
  return g_real_create(d, c, n, info, a, out);
}

// The child: NX_TEST_RECIPES_CHILD says which run it is.
TEST(RecipesChild, Run) {
  const std::string mode = plat::env("NX_TEST_RECIPES_CHILD").value_or("");
  if (mode.empty()) GTEST_SKIP() << "run by the RecipesFile tests";
  {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    ASSERT_TRUE(init());
    if (mode == "first") {
      Programs run;
      EXPECT_TRUE(run.pipelines(false));
    } else {
      prepare_recorded_pipelines();
      if (mode == "second") {
        // The first frame: draws that could be skipped find every pipeline made.
        test::with_workers_parked([] {
          g_real_create = vk::p_vkCreateGraphicsPipelines;
          vk::p_vkCreateGraphicsPipelines = counting_create;
        });
        Programs run;
        t_counting = 1;
        EXPECT_TRUE(run.pipelines(true));
        t_counting = 0;
        EXPECT_EQ(g_made, 0) << "pipelines created in the first frame";
      } else if (mode == "load_then_make") {
        Programs run;
        EXPECT_TRUE(run.pipelines(false));
      }
    }
  }
  // As the program ends: through the process exit, which saves the pipeline files.
  plat::exit_process(::testing::Test::HasFailure() ? 1 : 0);
}

class RecipesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test::device_up();
    VkPhysicalDeviceProperties props{};
    vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
    vendor_ = props.vendorID;
    device_ = props.deviceID;
    char name[64];
    std::snprintf(name, sizeof name, "pipeline_keys_%s%04x_%04x.bin", gpl_dynamic_state() ? "gpl_" : "",
                  props.vendorID, props.deviceID);
    name_ = name;
  }
  // Writes the shaders' SPIR-V where the prewarm finds them.
  static void write_shaders(const test::TempDir& dir) {
    std::filesystem::create_directories(dir / "spirv");
    test::write_file(dir / ("spirv/" + std::string(kVs) + ".spv"),
                     std::string(reinterpret_cast<const char*>(k_attribs_vert), sizeof k_attribs_vert));
    test::write_file(dir / ("spirv/" + std::string(kFs) + ".spv"),
                     std::string(reinterpret_cast<const char*>(k_colour_frag), sizeof k_colour_frag));
  }
  test::ChildResult run(const test::TempDir& dir, const char* mode) { return run_child(dir, mode, log_); }
  // A first run's file: the one an earlier test of this process saved, else a run's own.
  std::string first_run_file() {
    if (!g_first_file.empty()) return g_first_file;
    test::TempDir made;
    write_shaders(made);
    EXPECT_EQ(run(made, "first").code, 0) << log_;
    return test::read_file(made / name_);
  }
  // Every first run saves the same bytes; a child's start is most of its time.
  static inline std::string g_first_file;
  static test::ChildResult run_child(const test::TempDir& dir, const char* mode, std::string& log) {
    // No menu: the compile screen it draws while recipes are built (its fonts made and
    // uploaded) was two thirds of a child's processor time, and none of it is checked here.
    test::ChildResult r = test::run_child("/proc/self/exe", {"--gtest_filter=RecipesChild.*"},
                                          {std::string("NX_TEST_RECIPES_CHILD=") + mode, "NX_DATA_ROOT=" + dir.path(),
                                           "NX_LOG=" + dir / "nx.log", "NX_IMGUI_MENU=0"});
    log = test::read_file(dir / "nx.log");
    return r;
  }
  u32 vendor_ = 0, device_ = 0;
  std::string name_;
  std::string log_;
};

TEST_F(RecipesFile, TheNextRunBuildsEveryPipelineBeforeItsFirstFrame) {
  test::TempDir dir;
  write_shaders(dir);
  test::ChildResult first = run(dir, "first");
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_EQ(test::count_of(log_, "nvn/vk: saved 3 pipeline recipes at shutdown\n"), 1) << log_;
  const std::string file = test::read_file(dir / name_);
  ASSERT_EQ(file.size(), 32u + 776u * 3);
  g_first_file = file;
  EXPECT_EQ(file.compare(0, 8, "QARPIP01"), 0);
  PipelineKeysRecord r;
  std::memcpy(&r, file.data() + 32 + 776 * 2, sizeof r);
  EXPECT_EQ(std::string(r.vs_id, 16), kVs);
  EXPECT_EQ(std::string(r.fs_id, 16), std::string(16, '\0'));
  EXPECT_EQ(r.fs_work_group[0] + r.fs_work_group[1] + r.fs_work_group[2], 3u);
  EXPECT_EQ(r.key.vs, nullptr);

  test::ChildResult second = run(dir, "second");
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(test::count_of(log_, "nvn/vk: loaded 3 recorded pipeline recipes from " + dir / name_ + "\n"), 1)
      << log_;
  EXPECT_EQ(test::count_of(log_, "nvn/vk: prewarming 3 previously seen graphics pipelines\n"), 1);
  EXPECT_EQ(test::count_of(log_, "nvn/vk: pipeline prewarm finished: 3/3 ready, 0 skipped in "), 1);
  // Nothing new: the file is not written again.
  EXPECT_EQ(test::count_of(log_, "nvn/vk: saved "), 0) << log_;
}

TEST_F(RecipesFile, DamagedFilesStartFreshAndDamagedRecordsAreSkipped) {
  const std::string good = first_run_file();
  ASSERT_EQ(good.size(), 32u + 776u * 3);
  auto with_count = [](std::string f, u64 count) {
    std::memcpy(f.data() + 16, &count, 8);
    return f;
  };
  auto record = [&](int i) {
    PipelineKeysRecord r;
    std::memcpy(&r, good.data() + 32 + 776 * i, sizeof r);
    return r;
  };
  auto bytes = [](const PipelineKeysRecord& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); };
  // One good record among damaged ones: too many colour targets, a format nothing can
  // render to, a fragment id that names a vertex shader, an id that is not hex.
  PipelineKeysRecord counts = record(0), format = record(0), fs_is_vs = record(0), not_hex = record(0);
  counts.key.color_count = 200;
  format.key.color_formats[0] = VK_FORMAT_BC1_RGB_UNORM_BLOCK;
  std::memcpy(fs_is_vs.fs_id, kVs, 16);
  not_hex.vs_id[3] = 'G';
  const std::string mixed = with_count(good.substr(0, 32), 5) + bytes(record(1)) + bytes(counts) + bytes(format) +
                            bytes(fs_is_vs) + bytes(not_hex);
  std::string other_gpu = good;
  const u32 other_vendor = vendor_ + 1;
  std::memcpy(other_gpu.data() + 24, &other_vendor, 4);

  struct Case {
    const char* what;
    std::string file;
    const char* expect;
  };
  const Case cases[] = {
      {"header only", with_count(good.substr(0, 32), 0), "nvn/vk: loaded 0 recorded pipeline recipes from "},
      {"another GPU", other_gpu, "starting fresh"},
      {"one byte more", good + "x", "starting fresh"},
      {"count beyond the records", with_count(good, 4), "starting fresh"},
      {"damaged records", mixed, "nvn/vk: pipeline prewarm finished: 1/5 ready, 4 skipped in "},
  };
  // The cases' children run side by side, each in a folder of its own.
  constexpr size_t kCount = sizeof cases / sizeof cases[0];
  std::vector<std::unique_ptr<test::TempDir>> dirs;
  for (size_t i = 0; i < kCount; ++i) dirs.push_back(std::make_unique<test::TempDir>());
  test::ChildResult results[kCount];
  std::string logs[kCount];
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kCount; ++i)
    threads.emplace_back([&, i] {
      write_shaders(*dirs[i]);
      test::write_file(*dirs[i] / name_, cases[i].file);
      results[i] = run_child(*dirs[i], "load", logs[i]);
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < kCount; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(results[i].code, 0) << c.what << results[i].err;
    EXPECT_EQ(test::count_of(logs[i], c.expect), 1) << c.what << "\n" << logs[i];
    if (std::string(c.expect) == "starting fresh")
      EXPECT_EQ(test::count_of(logs[i], "nvn/vk: recorded pipeline keys are invalid or from another runtime version; "
                                        "starting fresh\n"),
                1);
  }
}

// A huge file, a device link, a FIFO or a folder where the recipes, the pipeline cache
// or a shader are read: each is refused at once with its line, and the run starts fresh.
TEST_F(RecipesFile, WhatIsNoSmallFileIsRefusedAtOnce) {
  char cache[64];
  std::snprintf(cache, sizeof cache, "pipelines_%s%04x_%04x.bin", gpl_dynamic_state() ? "gpl_" : "", vendor_,
                device_);
  // The kinds run side by side, each in a folder of its own: a child's time is mostly its
  // start (the device, the pipelines made), and eight of them in a row were most of a
  // minute, several under a sanitizer. One child reads both: the recipes before its first
  // frame, then the cache once it makes a pipeline.
  const std::vector<test::HostileFile>& kinds = test::hostile_files();
  struct Seen {
    bool cache_made = false, recipes_made = false;
    test::ChildResult run;
    std::string log;
  };
  std::vector<Seen> seen(kinds.size());
  std::vector<std::unique_ptr<test::TempDir>> dirs;
  for (size_t i = 0; i < kinds.size(); ++i) dirs.push_back(std::make_unique<test::TempDir>());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kinds.size(); ++i)
    threads.emplace_back([&, i] {
      const test::TempDir& dir = *dirs[i];
      Seen& s = seen[i];
      write_shaders(dir);
      s.cache_made = test::make_hostile(dir / cache, kinds[i].kind);
      s.recipes_made = test::make_hostile(dir / name_, kinds[i].kind);
      if (!s.cache_made || !s.recipes_made) return;
      s.run = run_child(dir, "load_then_make", s.log);
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < kinds.size(); ++i) {
    const test::TempDir& dir = *dirs[i];
    const Seen& s = seen[i];
    SCOPED_TRACE(kinds[i].kind);
    ASSERT_TRUE(s.cache_made);
    ASSERT_TRUE(s.recipes_made);
    EXPECT_EQ(s.run.code, 0) << s.run.err;
    EXPECT_EQ(test::count_of(s.log, "nvn/vk: can't read " + dir / name_ + " (" + kinds[i].reason), 1) << s.log;
    EXPECT_EQ(test::count_of(s.log, "nvn/vk: can't read the pipeline cache " + dir / cache + " (" + kinds[i].reason), 1)
        << s.log;
  }
}

TEST_F(RecipesFile, ThePipelineStateIsRecordedOnceWhateverItsShaderRecords) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  // A file left by an earlier run of this entry is not this run's.
  const std::string path = plat::data_root() + "/" + name_;
  std::filesystem::remove_all(path);
  Programs a, b;
  ASSERT_TRUE(a.pipelines(false));
  const u64 count = pipeline_key_count();
  ASSERT_TRUE(b.pipelines(false));
  EXPECT_EQ(pipeline_key_count(), count);
  // Keys without a usable vertex shader are not recorded.
  PipelineKey no_vs = test::opaque_key(nullptr, a.fs.get(), 0xf);
  record_pipeline_key(no_vs);
  EXPECT_EQ(pipeline_key_count(), count);

  // The periodic save writes in the background; a save that cannot replace the file
  // says so and leaves what is there.
  save_pipeline_keys(false);
  wait_background_writes();
  EXPECT_EQ(test::read_file(path).size(), 32 + 776 * count);
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: saved " + std::to_string(count) + " pipeline recipes\n"), 1);
  ASSERT_TRUE(graphics_pipeline(test::opaque_key(a.vs.get(), a.fs.get(), 0x5), a.layout(), false));
  std::remove(path.c_str());
  std::filesystem::create_directories(path + "/in_the_way");
  save_pipeline_keys(true);
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: saving pipeline recipes to " + path + " failed\n"), 1);
  EXPECT_FALSE(test::file_exists(path + ".tmp"));
  std::filesystem::remove_all(path);
}

}  // namespace
}  // namespace nx::nvn
