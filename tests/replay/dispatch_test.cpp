// Compute dispatches from the replay state: what is recorded for direct and indirect
// dispatches, which are dropped, and the barrier after each. The driver sees every
// command but the dispatches themselves, which are only noted here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compute_copy_comp.h"
#include "compute_count_comp.h"
#include "compute_groups_comp.h"
#include "compute_results_comp.h"
#include "compute_tail_comp.h"
#include "count_comp.h"
#include "nvn/front/nvn_sha1.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_draw_inputs.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_work_budget.h"
#include "nvn/replay/nvn_written.h"
#include "platform/os/plat.h"
#include "runtime/memory.h"
#include "runtime/svc.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/replay/guest_program.h"
#include "tests/replay/pass_fixture.h"
#include "vk/vk_gen.h"
#include "tests/replay/guest_pools.h"

namespace nx::test {
namespace {

using namespace nx::vk;
namespace rp = nvn::replay;

std::vector<std::string> g_events;
PFN_vkCmdDispatch g_dispatch = nullptr;
PFN_vkCmdDispatchIndirect g_indirect = nullptr;
PFN_vkCmdPipelineBarrier g_barrier = nullptr;
PFN_vkCmdBindPipeline g_bind = nullptr;

void VKAPI_CALL noted_dispatch(VkCommandBuffer, u32 x, u32 y, u32 z) {
  g_events.push_back("dispatch " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
}
void VKAPI_CALL noted_indirect(VkCommandBuffer, VkBuffer, VkDeviceSize) { g_events.push_back("indirect"); }
void VKAPI_CALL noted_barrier(VkCommandBuffer cb, VkPipelineStageFlags s, VkPipelineStageFlags d, VkDependencyFlags f,
                              u32 nm, const VkMemoryBarrier* m, u32 nb, const VkBufferMemoryBarrier* b, u32 ni,
                              const VkImageMemoryBarrier* i) {
  if (s == VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT && d == VK_PIPELINE_STAGE_ALL_COMMANDS_BIT && nm == 1 &&
      m->srcAccessMask == VK_ACCESS_SHADER_WRITE_BIT &&
      m->dstAccessMask == (VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT))
    g_events.push_back("barrier");
  g_barrier(cb, s, d, f, nm, m, nb, b, ni, i);
}
void VKAPI_CALL noted_bind(VkCommandBuffer cb, VkPipelineBindPoint point, VkPipeline p) {
  if (point == VK_PIPELINE_BIND_POINT_COMPUTE) g_events.push_back("pipeline");
  g_bind(cb, point, p);
}

// Guest memory in one pool; guest and host addresses are the same.
struct Pool {
  std::unique_ptr<u8[]> bytes;
  u64 gpu = 0, size = 0;
  explicit Pool(u64 n) : bytes(new u8[n]()), size(n) {
    gpu = pool_at(reinterpret_cast<u64>(this), reinterpret_cast<u64>(bytes.get()), n).gpu;
  }
  u8* at(u64 offset) { return bytes.get() + offset; }
};

nvn::Cmd dispatch(s32 x, s32 y, s32 z) {
  nvn::Cmd c;
  c.op = nvn::Cmd::Dispatch;
  c.i[0] = x;
  c.i[1] = y;
  c.i[2] = z;
  return c;
}
nvn::Cmd indirect(u64 gpu) {
  nvn::Cmd c;
  c.op = nvn::Cmd::Dispatch;
  c.n = 1;
  c.a[0] = gpu;
  return c;
}

class Dispatch : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    lock_ = std::unique_lock<std::recursive_mutex>(nvn::gpu_lock());
    static Pool pool(0x10000);
    pool_ = &pool;
    static const u64 program = guest_program({NX_SPIRV(k_count_comp)});
    rp::g_state.program = program;
    target_ = texture(8, 8, kRgba8, true);
    g_dispatch = p_vkCmdDispatch;
    g_indirect = p_vkCmdDispatchIndirect;
    g_barrier = p_vkCmdPipelineBarrier;
    g_bind = p_vkCmdBindPipeline;
    p_vkCmdDispatch = noted_dispatch;
    p_vkCmdDispatchIndirect = noted_indirect;
    p_vkCmdPipelineBarrier = noted_barrier;
    p_vkCmdBindPipeline = noted_bind;
    cb_ = begin_cb();
    nvn::draw_begin_submit();
    g_events.clear();
  }
  void TearDown() override {
    nvn::draw_end_rendering(cb_, nvn::kEndSubmit);
    nvn::draw_take_write_backs();
    end_cb();
    p_vkCmdDispatch = g_dispatch;
    p_vkCmdDispatchIndirect = g_indirect;
    p_vkCmdPipelineBarrier = g_barrier;
    p_vkCmdBindPipeline = g_bind;
    lock_.unlock();
    PassTest::TearDown();
  }
  void open_pass() {
    nvn::Targets t{};
    t.colors[0] = target_;
    t.color_count = 1;
    nvn::begin_rendering(cb_, t);
  }
  // The events of one dispatch command and the dispatches counted for it.
  std::vector<std::string> run(const nvn::Cmd& c, u64* counted = nullptr) {
    g_events.clear();
    const u64 before = rp::g_stats[rp::kStatDispatches];
    nvn::dispatch_call(cb_, c);
    if (counted) *counted = rp::g_stats[rp::kStatDispatches] - before;
    return g_events;
  }
  void put_record(u64 offset, u32 x, u32 y, u32 z) {
    const u32 words[3] = {x, y, z};
    std::memcpy(pool_->at(offset), words, sizeof words);
  }

  std::unique_lock<std::recursive_mutex> lock_;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  Pool* pool_ = nullptr;
  u64 target_ = 0;
};

using Events = std::vector<std::string>;

TEST_F(Dispatch, DirectDispatchesEndThePassAndAZeroCountDropsThemWhole) {
  open_pass();
  const u64 ends = nvn::pass_end_counts()[nvn::kEndDispatch];
  for (const nvn::Cmd& c : {dispatch(0, 1, 1), dispatch(1, 0, 1), dispatch(1, 1, 0)}) {
    u64 counted = 9;
    EXPECT_EQ(run(c, &counted), Events{});
    EXPECT_EQ(counted, 0u);
    EXPECT_TRUE(nvn::pass_open());
  }
  u64 counted = 0;
  EXPECT_EQ(run(dispatch(2, 1, 1), &counted), (Events{"pipeline", "dispatch 2 1 1", "barrier"}));
  EXPECT_EQ(counted, 1u);
  EXPECT_FALSE(nvn::pass_open());
  EXPECT_EQ(nvn::pass_end_counts()[nvn::kEndDispatch], ends + 1);
  // The next dispatch gets its barrier as well.
  EXPECT_EQ(run(dispatch(1, 2, 3)), (Events{"pipeline", "dispatch 1 2 3", "barrier"}));
}

TEST_F(Dispatch, IndirectCountsAreReadFromGuestMemoryOrDropped) {
  struct Case {
    const char* what;
    u64 gpu;
    Events want;
  };
  put_record(0x1000, 3, 2, 1);
  put_record(0x1010, 3, 0, 1);
  put_record(0x10000 - 12, 5, 1, 1);
  const Case cases[] = {
      {"in guest memory", pool_->gpu + 0x1000, {"pipeline", "dispatch 3 2 1", "barrier"}},
      {"a zero count", pool_->gpu + 0x1010, {}},
      {"ending the pool", pool_->gpu + 0x10000 - 12, {"pipeline", "dispatch 5 1 1", "barrier"}},
      {"cut by the pool's end", pool_->gpu + 0x10000 - 8, {}},
      {"outside every pool", 0x10, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(indirect(c.gpu)), c.want) << c.what;
}

TEST_F(Dispatch, IndirectCountsAComputeRangeHoldsAreTakenFromItsGpuCopy) {
  put_record(0x2000, 0, 0, 0);  // the earlier dispatch has not written them yet
  rp::written_bind(cb_, pool_->at(0x2000), 64, 65536);
  if (rp::written_separate()) {
    put_record(0x2000, 4, 1, 1);
    EXPECT_EQ(run(indirect(pool_->gpu + 0x2000)), (Events{"pipeline", "dispatch 4 1 1", "barrier"}));
  } else {
    // The counts are first cut by a pass of their own.
    EXPECT_EQ(run(indirect(pool_->gpu + 0x2000)),
              (Events{"pipeline", "dispatch 1 1 1", "pipeline", "indirect", "barrier"}));
  }
}

// Counts past the device's limits, direct or read from guest memory, are cut to them
// (logged once), so the device is never handed counts it cannot take; cut, they still
// pass the submission's budget when large on more than one axis.
TEST_F(Dispatch, GroupCountsPastTheDeviceLimitsAreCutToThem) {
  VkPhysicalDeviceProperties props{};
  p_vkGetPhysicalDeviceProperties(nvn::vk_physical(), &props);
  const u32* most = props.limits.maxComputeWorkGroupCount;
  auto events = [](u32 x, u32 y, u32 z) {
    return Events{"pipeline",
                  "dispatch " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z), "barrier"};
  };
  put_record(0x3000, 1, 2, most[2] + 1);
  EXPECT_EQ(run(dispatch(0x7fffffff, 1, 1)), events(most[0], 1, 1));
  EXPECT_EQ(run(dispatch(1, -1, 1)), events(1, most[1], 1));
  EXPECT_EQ(run(indirect(pool_->gpu + 0x3000)), events(1, 2, most[2]));
  EXPECT_EQ(run(dispatch(s32(most[0]), s32(most[1]), s32(most[2]))), Events{});
  const std::string log = run_log();
  EXPECT_NE(log.find("nvn: a submission's dispatches pass its budget of"), std::string::npos) << log;
  EXPECT_EQ(log.find("passes the device's"), log.rfind("passes the device's")) << "logged once: " << log;
  EXPECT_NE(log.find("nvn: a dispatch of 2147483647 x 1 x 1 groups passes the device's"), std::string::npos) << log;
}

TEST_F(Dispatch, NothingWithoutAProgramOrAComputeStage) {
  rp::g_state.program = 0;
  EXPECT_EQ(run(dispatch(1, 1, 1)), Events{});
  rp::g_state.program = 0x1234;  // no program object there
  EXPECT_EQ(run(dispatch(1, 1, 1)), Events{});
  rp::g_state.program = null_program();  // vertex and fragment stages only
  EXPECT_EQ(run(dispatch(1, 1, 1)), Events{});
}

// NX_NO_COMPUTE, whatever its value.
using NoCompute = Dispatch;

TEST_F(NoCompute, EveryDispatchIsDropped) {
  put_record(0x1000, 3, 2, 1);
  EXPECT_EQ(run(dispatch(2, 1, 1)), Events{});
  EXPECT_EQ(run(indirect(pool_->gpu + 0x1000)), Events{});
}


// The same on the device, through whole submissions: the results reach guest memory,
// and the group counts one dispatch writes drive the next.
class DispatchGpu : public PassTest {
 protected:
  void SetUp() override {
    static const bool records = write_records();
    ASSERT_TRUE(records);
    PassTest::SetUp();
    static Pool pool(0x10000);
    pool_ = &pool;
    static const u64 results = guest_program({NX_SPIRV(k_compute_results_comp)});
    static const u64 count = guest_program({NX_SPIRV(k_compute_count_comp)});
    static const u64 tail = guest_program({NX_SPIRV(k_compute_tail_comp)});
    static const u64 copy = guest_program({NX_SPIRV(k_compute_copy_comp)});
    static const u64 groups = guest_program({NX_SPIRV(k_compute_groups_comp)});
    copy_ = copy;
    groups_ = groups;
    results_ = results;
    count_ = count;
    tail_ = tail;
  }
  // The storage records of both compute stages, before the first stage is loaded:
  // storage buffers 0 and 1 of the compute stage.
  static bool write_records() {
    const char* log = std::getenv("NX_LOG");
    const std::string kept = log ? log : "";
    const std::string dir = nvn_test::load_game() + "/spirv/";
    if (log) setenv("NX_LOG", kept.c_str(), 1);
    plat::make_dirs(dir);
    // The data folder may carry records of its own: these rows go after them.
    const bool fresh = !std::ifstream(dir + "results.tsv").good();
    std::ofstream out(dir + "results.tsv", std::ios::binary | std::ios::app);
    if (fresh) out << "key\tresources\n";
    out << nvn::shader_hash(k_compute_results_comp, sizeof k_compute_results_comp)
        << "\tsb[c0+0xc4]=s0b0 sb[c0+0xc8]=s0b1\n"
        << nvn::shader_hash(k_compute_count_comp, sizeof k_compute_count_comp) << "\tsb[c0+0xc4]=s0b0\n"
        << nvn::shader_hash(k_compute_tail_comp, sizeof k_compute_tail_comp) << "\tsb[c0+0xc4]=s0b0\n"
        << nvn::shader_hash(k_compute_copy_comp, sizeof k_compute_copy_comp) << "\tsb[c0+0xc4]=s0b0 sb[c0+0xc8]=s0b1\n"
        << nvn::shader_hash(k_compute_groups_comp, sizeof k_compute_groups_comp) << "\tsb[c0+0xc4]=s0b0 sb[c0+0xc8]=s0b1\n";
    return bool(out);
  }
  static nvn::Cmd op(u8 code, s32 i0 = 0, s32 i1 = 0, u64 a0 = 0, u64 a1 = 0) {
    nvn::Cmd c;
    c.op = code;
    c.i[0] = i0;
    c.i[1] = i1;
    c.a[0] = a0;
    c.a[1] = a1;
    return c;
  }
  static nvn::Cmd storage(s32 slot, u64 gpu, u64 size) { return op(nvn::Cmd::StorageBuffer, 5, slot, gpu, size); }
  u32 word(u64 offset) {
    u32 v;
    std::memcpy(&v, pool_->at(offset), 4);
    return v;
  }

  Pool* pool_ = nullptr;
  u64 results_ = 0, count_ = 0, tail_ = 0, copy_ = 0, groups_ = 0;
};

TEST_F(DispatchGpu, ResultsAndIndirectCountsComeFromTheGpu) {
  constexpr u64 kOut = 0x3000, kGroups = 0x3100, kCounter = 0x3200;
  std::memset(pool_->at(kOut), 0, 0x300);
  const u32 start = 5;
  std::memcpy(pool_->at(kCounter), &start, 4);
  const u64 gpu = pool_->gpu;
  submit({list({
      op(nvn::Cmd::BindProgram, 0, 0, results_),
      storage(0, gpu + kOut, 16),
      storage(1, gpu + kGroups, 12),
      dispatch(1, 1, 1),
      op(nvn::Cmd::BindProgram, 0, 0, count_),
      storage(0, gpu + kCounter, 4),
      indirect(gpu + kGroups),
  })});
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(word(kOut + 4 * i), 3 * i + 1) << i;
  if (rp::written_separate()) {
    // Kept apart, the counts are read as the guest holds them: zeros, no work.
    EXPECT_EQ(word(kCounter), start);
  } else {
    EXPECT_EQ(word(kGroups), 2u);
    EXPECT_EQ(word(kGroups + 4), 1u);
    EXPECT_EQ(word(kCounter), start + 2);
  }
  EXPECT_EQ(word(kOut + 16), 0u);  // past the bound results
}

// A buffer the shader only reads is a compute-written range too under
// NX_WRITE_BACK_ALL: bound through its own copy, and written back unchanged.
TEST_F(DispatchGpu, ReadOnlyStorageIsARangeOnlyWhenAllCountAsWritten) {
  constexpr u64 kOut = 0x4000, kSrc = 0x4100;
  const u32 src[4] = {10, 20, 30, 40};
  std::memcpy(pool_->at(kSrc), src, 16);
  rp::written_log();  // zeroes the counts
  submit({list({
      op(nvn::Cmd::BindProgram, 0, 0, copy_),
      storage(0, pool_->gpu + kOut, 16),
      storage(1, pool_->gpu + kSrc, 16),
      dispatch(1, 1, 1),
  })});
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(word(kOut + 4 * i), src[i] + 1) << i;
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(word(kSrc + 4 * i), src[i]) << i;
  // Every written buffer is bound twice: the second binding finds the first's copy.
  const bool all = std::getenv("NX_WRITE_BACK_ALL") != nullptr;
  testing::internal::CaptureStderr();
  rp::written_log();
  const std::string logged = testing::internal::GetCapturedStderr();
  if (!rp::written_separate())
    EXPECT_NE(logged.find(std::string("nvn: compute ranges: ") + (all ? "2" : "1") + " bindings of written copies"),
              std::string::npos)
        << logged;
}

// A uniform update of bytes a dispatch wrote, recorded after it: the next dispatch reads
// the update from the GPU copy and the write-back keeps it. Kept apart, the results are
// written back whole over it, and the next dispatch reads the game's bytes.
TEST_F(DispatchGpu, AGuestUpdateAfterADispatchIsSeenByTheNextAndKept) {
  constexpr u64 kOut = 0x5000, kGroups = 0x5100, kOut2 = 0x5200;
  std::memset(pool_->at(kOut), 0, 0x300);
  const u64 gpu = pool_->gpu;
  auto l = list({
      op(nvn::Cmd::BindProgram, 0, 0, results_),
      storage(0, gpu + kOut, 16),
      storage(1, gpu + kGroups, 12),
      dispatch(1, 1, 1),
      op(nvn::Cmd::UpdateUniformBuffer, 0, 0, gpu + kOut, 16),
      op(nvn::Cmd::BindProgram, 0, 0, copy_),
      storage(0, gpu + kOut2, 16),
      storage(1, gpu + kOut, 16),
      dispatch(1, 1, 1),
  });
  const u32 update = 0x77777777;
  l->commands[4].a[2] = 4;  // offset
  l->commands[4].payload = u32(l->payloads.size());
  l->payloads.push_back(std::vector<u8>(reinterpret_cast<const u8*>(&update), reinterpret_cast<const u8*>(&update) + 4));
  submit({l});
  const bool separate = rp::written_separate();
  const u32 out[4] = {1, separate ? 4 : update, 7, 10};
  const u32 out2[4] = {separate ? 1u : 2u, update + 1, separate ? 1u : 8u, separate ? 1u : 11u};
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(word(kOut + 4 * i), out[i]) << i;
    EXPECT_EQ(word(kOut2 + 4 * i), out2[i]) << i;
  }
}

// Guest memory a submission reads, unmapped by another thread while the submission is
// replayed: the unmap waits until the lists are recorded, or, when it came first, the
// replay finds the memory gone and reads nothing of it. Results bound for memory gone
// by then are dropped. NX_RACE_ROUNDS rounds (20 unless set).
class UnmapRaceGpu : public DispatchGpu {};

TEST_F(UnmapRaceGpu, PoolMemoryOutlivesTheReplayThatReadsIt) {
  constexpr u64 kMemory = kAliasBase + 0x10000000, kSize = 0x10000;
  constexpr int kDispatches = 400;
  memory_init();
  ASSERT_EQ(map_physical_memory(kMemory, kSize), 0u);
  static const u64 gpu = pool_at(0x67500000, kMemory, kSize).gpu;
  std::vector<nvn::Cmd> cmds{op(nvn::Cmd::BindProgram, 0, 0, copy_)};
  for (int k = 0; k < kDispatches; ++k) {
    // Each its own source bytes, read on the CPU when bound; results written back there too.
    cmds.push_back(storage(0, gpu + 0x8000 + 16 * (k % 64), 16));
    cmds.push_back(storage(1, gpu + 16 * k, 16));
    cmds.push_back(dispatch(1, 1, 1));
  }
  const auto l = list(cmds);
  submit({l});  // the pipeline is made outside the race
  ASSERT_EQ(unmap_physical_memory(kMemory, kSize), 0u);
  const char* rounds = std::getenv("NX_RACE_ROUNDS");
  for (int round = 0, n = rounds ? std::atoi(rounds) : 20; round < n; ++round) {
    ASSERT_EQ(map_physical_memory(kMemory, kSize), 0u) << "round " << round;
    std::memset(reinterpret_cast<void*>(kMemory), round, kSize);
    std::atomic<u32> unmapped{~0u};
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 10)));
      unmapped = unmap_physical_memory(kMemory, kSize);
    });
    submit({l});
    other.join();
    ASSERT_EQ(unmapped.load(), 0u) << "round " << round;
  }
  // An unmap that waited for the recording released the results' range before the GPU
  // was done with them.
  if (!rounds || std::atoi(rounds) >= 20)
    EXPECT_NE(run_log().find("lands in guest memory released since: dropped"), std::string::npos);
}

// The work of one submission is bounded as a whole: the entry runs with the GPU-hang
// limit of a player's machine, which any of these lists would pass uncut.
class BoundedWork : public DispatchGpu {
 protected:
  static VkPhysicalDeviceLimits limits() {
    VkPhysicalDeviceProperties props{};
    p_vkGetPhysicalDeviceProperties(nvn::vk_physical(), &props);
    return props.limits;
  }
  // Groups the count program ran for a record the groups program wrote from `words`.
  u32 indirect_groups(const u32 (&words)[3]) {
    constexpr u64 kSrc = 0x7000, kGroups = 0x7100, kCounter = 0x7200;
    std::memcpy(pool_->at(kSrc), words, 12);
    std::memset(pool_->at(kCounter), 0, 4);
    const u64 gpu = pool_->gpu;
    submit({list({
        op(nvn::Cmd::BindProgram, 0, 0, groups_),
        storage(0, gpu + kGroups, 12),
        storage(1, gpu + kSrc, 12),
        dispatch(1, 1, 1),
        op(nvn::Cmd::BindProgram, 0, 0, count_),
        storage(0, gpu + kCounter, 4),
        indirect(gpu + kGroups),
    })});
    return word(kCounter);
  }
};

TEST_F(BoundedWork, DrawsPastTheSubmissionsBudgetAreSkipped) {
  const u64 target = texture(8, 8, kRgba8, true);
  nvn::Cmd most = draw();
  most.i[1] = 0x7fffffff;  // cut to what one draw may run
  std::vector<nvn::Cmd> cmds{set_targets({target}, 0), bind(null_program())};
  for (int k = 0; k < 64; ++k) cmds.push_back(most);
  const u64 performed = rp::g_stats[rp::kStatPerformed];
  submit({list(cmds)});
  EXPECT_EQ(rp::g_stats[rp::kStatPerformed] - performed, rp::kBudgetVertices / rp::kMaxDrawVertices);
  const std::string log = run_log();
  EXPECT_NE(log.find("nvn: a submission's draws pass its budget of 67108864 vertices x instances: a draw of "
                     "67108864 and every draw after it are skipped"),
            std::string::npos)
      << log;
  // The next submission has its whole budget again.
  submit({list({set_targets({target}, 0), bind(null_program()), draw()})});
  EXPECT_EQ(rp::g_stats[rp::kStatPerformed] - performed, rp::kBudgetVertices / rp::kMaxDrawVertices + 1);
}

TEST_F(BoundedWork, DispatchesPastTheSubmissionsBudgetAreSkipped) {
  constexpr u64 kCounter = 0x7300;
  std::memset(pool_->at(kCounter), 0, 4);
  submit({list({
      op(nvn::Cmd::BindProgram, 0, 0, count_),
      storage(0, pool_->gpu + kCounter, 4),
      dispatch(1000, 1, 1),
      dispatch(65535, 65535, 1),
      dispatch(1, 1, 1),  // after the skipped one: skipped too
  })});
  EXPECT_EQ(word(kCounter), 1000u);
  const std::string log = run_log();
  EXPECT_NE(log.find("nvn: a submission's dispatches pass its budget of 2097152 workgroups: a dispatch of 4294836225"),
            std::string::npos)
      << log;
}

// Group counts a dispatch writes for an indirect one are cut on the GPU before it reads
// them: each to the device's limit, and all three to zero when together they pass the
// submission's budget.
TEST_F(BoundedWork, GroupCountsTheGpuWritesAreCutBeforeTheIndirectDispatch) {
  ASSERT_FALSE(rp::written_separate());
  const u32 most = limits().maxComputeWorkGroupCount[0];
  EXPECT_EQ(indirect_groups({3, 2, 1}), 6u);
  EXPECT_EQ(indirect_groups({0xfffffff1, 1, 1}), std::min(0xfffffff1u, most));
  EXPECT_EQ(indirect_groups({0xfffffff1, 0xfffffff1, 0xfffffff1}), 0u);
  EXPECT_EQ(indirect_groups({0, 5, 5}), 0u);
}

TEST_F(DispatchGpu, ATwentyMebibyteBufferWrittenAtItsEndReachesGuestMemory) {
  constexpr u64 kSize = 20 << 20;
  static Pool big(kSize + 0x2000);
  u8* last = big.at(0x1000 + kSize - 4);
  std::memset(last - 4, 0x11, 12);
  submit({list({
      op(nvn::Cmd::BindProgram, 0, 0, tail_),
      storage(0, big.gpu + 0x1000, kSize),
      dispatch(1, 1, 1),
  })});
  u32 v;
  std::memcpy(&v, last, 4);
  EXPECT_EQ(v, 0xabcd1234u);
  EXPECT_EQ(last[-1], 0x11);
  EXPECT_EQ(last[4], 0x11);
  EXPECT_EQ(run_log().find("nvn: written storage buffer of"), std::string::npos);  // not cut
}

}  // namespace
}  // namespace nx::test
