// The submission ring on a real device: a compute dispatch writes an upload range and
// its write-back reaches host "guest" memory when the mode says it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/image_memory.h"
#include "platform/os/plat.h"
#include "tests/support/child.h"
#include "tests/vk_device/vk_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using namespace nx::vk;

class Ring : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    ASSERT_TRUE(init()) << test::run_log();
    ASSERT_TRUE(async_gpu());
    if (!fill.pipeline) ASSERT_TRUE(fill.make());
  }
  // The game's submits free the retired buffers of their own that uploads past the ring
  // were given; these tests submit below that, so each frees them here. Kept to the end
  // they were most of the live heap (three quarters of a gigabyte) the leak check walks.
  void TearDown() override {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    frame_wait_all();
    free_retired_images(frame_completed());
  }
  static test::FillPipeline fill;
};
test::FillPipeline Ring::fill;

bool filled(const std::vector<u32>& guest) {
  for (u32 i = 0; i < 64; ++i)
    if (guest[i] != 3 * i + 1) return false;
  return true;
}

// One guest submission: the dispatch, then a tail of transfer work standing in for the
// draws after it.
void submit_fill(test::FillPipeline& fill, std::vector<u32>& guest, int tail_draws) {
  VkCommandBuffer cb = frame_begin(true);
  ASSERT_NE(cb, nullptr);
  frame_plan_split_counts({1, 0});
  Upload up = upload_alloc(256, 256);
  ASSERT_NE(up.buffer, nullptr);
  std::memset(up.host, 0, 256);
  ASSERT_TRUE(fill.record(cb, up.buffer, up.offset));
  cb = frame_after_dispatch(cb);
  Upload tail = upload_alloc(4096, 16);
  for (int d = 0; d < tail_draws; ++d) {
    cb = frame_chunk(cb, u64(d), false);
    // Each fill writes over the one before it.
    VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_ACCESS_TRANSFER_WRITE_BIT};
    if (d) p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &b, 0,
                                  nullptr, 0, nullptr);
    p_vkCmdFillBuffer(cb, tail.buffer, tail.offset, 4096, u32(d));
  }
  frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {WriteBack{up.host, reinterpret_cast<u8*>(guest.data()), 256, nullptr}},
               false);
}

TEST_F(Ring, ComputeWriteBackReachesGuestMemory) {
  const bool split_off = plat::env("NX_PIPELINED_NO_SPLIT").has_value();
  const bool compute_wait = plat::env("NX_ASYNC_COMPUTE_WAIT").has_value();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<u32> guest(64, 0xdeadu);
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    const u64 stats_before[8] = {frame_stats()[0], frame_stats()[1], frame_stats()[2], frame_stats()[3]};
    submit_fill(fill, guest, 6);
    if (pipelined()) {
      EXPECT_TRUE(filled(guest)) << "visible when the submit returns";
      EXPECT_EQ(frame_stats()[0], stats_before[0] + 1);
      EXPECT_EQ(frame_stats()[1], stats_before[1] + (split_off ? 0 : 1)) << "split after the last dispatch";
      EXPECT_EQ(frame_stats()[2], stats_before[2] + (split_off ? 0 : 1)) << "written back after the first part";
      EXPECT_EQ(frame_stats()[3], stats_before[3] + (split_off ? 1 : 0));
      EXPECT_EQ(gpu_serial(), 0u);
      EXPECT_FALSE(gpu_wait(frame_recording_serial() - 1));
    } else {
      const u64 serial = gpu_write_back_serial();
      EXPECT_EQ(serial, frame_recording_serial() - 1);
      EXPECT_EQ(gpu_serial(), serial);
      if (compute_wait) {
        EXPECT_TRUE(filled(guest));
        EXPECT_FALSE(gpu_wait(serial));
      } else {
        EXPECT_TRUE(gpu_wait(serial));
        EXPECT_TRUE(filled(guest)) << "visible after gpu_wait";
      }
    }
  }
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  frame_wait_all();
  EXPECT_EQ(frame_completed(), frame_recording_serial() - 1);
  if (plat::env("NX_SUBMIT_CHUNK_DRAWS")) EXPECT_GT(frame_stats()[7], 0u) << "chunks queued early";
  frame_log(12);
  if (plat::env("NX_GPU_PROFILE")) {
    const std::string log = test::run_log();
    EXPECT_NE(log.find("gpu busy: timestamps on (NX_GPU_PROFILE=3), period "), std::string::npos) << log;
    EXPECT_NE(log.find(" not ready; clock 0 MHz, busy 0%"), std::string::npos) << log;
    EXPECT_EQ(log.find("gpu busy: 0.00 ms/frame (0.0 parts/frame)"), std::string::npos) << "parts were measured";
  }
  if (pipelined()) EXPECT_NE(test::run_log().find("nvn/vk: pipelined: "), std::string::npos);
  EXPECT_FALSE(gpu_wait(0));
}

TEST_F(Ring, ThrottleKeepsAtMostNInFlight) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  frame_wait_all();
  const u64 throttled = frame_stats()[4];
  for (int i = 0; i < 6; ++i) {
    VkCommandBuffer cb = frame_begin(true);
    ASSERT_NE(cb, nullptr);
    frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, false);  // an empty submit still gets a serial
  }
  // Pipelined: at most N guest submits in flight; asynchronous: at most the slots.
  const u64 n = u64(ring_depth(env_int(pipelined() ? "NX_PIPELINED" : "NX_ASYNC_GPU")));
  const u64 bound = pipelined() ? n : (2 * n < 8 ? 2 * n : 8);
  EXPECT_GE(frame_completed() + bound, frame_recording_serial() - 1);
  if (pipelined()) EXPECT_GT(frame_stats()[4], throttled);
  frame_wait_all();
  EXPECT_EQ(frame_completed(), frame_recording_serial() - 1);
  EXPECT_EQ(frame_descriptor_set(fill.set_layout), nullptr) << "no slot is being recorded";
}

TEST_F(Ring, UploadsNeverOverrunTheRingOrTheSubmitsOwnData) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u64 ring = frame_ring_size();
  ASSERT_EQ(ring, 256ull << 20);
  VkCommandBuffer cb = frame_begin(true);
  ASSERT_NE(cb, nullptr);
  Upload a = upload_alloc(100ull << 20, 16);
  Upload b = upload_alloc(100ull << 20, 16);
  ASSERT_EQ(a.buffer, upload_buffer());
  ASSERT_EQ(b.buffer, upload_buffer());
  EXPECT_TRUE(a.offset + (100ull << 20) <= b.offset || b.offset + (100ull << 20) <= a.offset);
  // The ring is full of this submission's own data: the third gets a buffer of its own.
  Upload c = upload(nullptr, 100ull << 20, 16);
  ASSERT_NE(c.buffer, nullptr);
  EXPECT_NE(c.buffer, upload_buffer());
  c.host[(100ull << 20) - 1] = 1;
  Upload huge = upload_alloc(ring + 4096, 16);
  ASSERT_NE(huge.buffer, nullptr);
  EXPECT_NE(huge.buffer, upload_buffer());
  huge.host[ring + 4095] = 1;
  p_vkCmdFillBuffer(cb, c.buffer, 0, 256, 7);
  frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
  frame_wait_all();
  EXPECT_TRUE(test::run_log().find("nvn/vk: upload buffer full (") != std::string::npos);
}

// Submissions taking a little of the ring each start it over once its start has retired,
// long before walking the whole of it (unless NX_RING_RESTART=0), and are never given
// space a submission still in flight holds.
TEST_F(Ring, SmallSubmissionsStartTheRingOverWithoutTakingSpaceInFlight) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  frame_wait_all();
  struct Given {
    u64 serial, offset;
  };
  constexpr u64 kSize = 64 << 10;
  std::vector<Given> given;
  bool restarted = false;
  for (int k = 0; k < 200; ++k) {
    SCOPED_TRACE(k);
    VkCommandBuffer cb = frame_begin(true);
    ASSERT_NE(cb, nullptr);
    const Upload up = upload_alloc(kSize, 256);
    ASSERT_EQ(up.buffer, upload_buffer());
    for (const Given& g : given)
      if (g.serial > frame_completed()) EXPECT_TRUE(up.offset + kSize <= g.offset || g.offset + kSize <= up.offset);
    restarted |= !given.empty() && up.offset < given.back().offset;
    given.push_back({frame_recording_serial(), up.offset});
    p_vkCmdFillBuffer(cb, up.buffer, up.offset, kSize, u32(k));
    frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, false);
  }
  frame_wait_all();
  EXPECT_EQ(restarted, plat::env("NX_RING_RESTART").value_or("1")[0] != '0');
}

// A split submission whose later uploads fill the ring reclaims its earlier parts' space,
// but not the space of the compute result the first part wrote: the write-back gives the
// guest the GPU's bytes, never the uploads'.
TEST_F(Ring, WrappingUploadsLeaveComputeResultsForTheirWriteBack) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  frame_wait_all();
  const u64 ring = frame_ring_size();
  ASSERT_EQ(ring, 256ull << 20);
  std::vector<u32> guest(64, 0xdeadu);
  VkCommandBuffer cb = frame_begin(true);
  ASSERT_NE(cb, nullptr);
  frame_plan_split_counts({1, 0});
  const Upload result = upload_alloc_kept(256, 256);
  ASSERT_EQ(result.buffer, upload_buffer());
  std::memset(result.host, 0, 256);
  ASSERT_TRUE(fill.record(cb, result.buffer, result.offset));
  // More of the first part's uploads after the result, so reclaiming the part frees room.
  constexpr u64 kChunk = 32ull << 20;
  ASSERT_EQ(upload_alloc(2 * kChunk, 16).buffer, upload_buffer());
  cb = frame_after_dispatch(cb);
  // Uploads past twice the ring: any ring space handed out again would be written over.
  bool over = false;
  for (u64 total = 0; total < 2 * ring && !over; total += kChunk) {
    const Upload u = upload_alloc(kChunk, 16);
    ASSERT_NE(u.buffer, nullptr);
    if (u.buffer != upload_buffer()) continue;
    std::memset(u.host, 0xee, kChunk);
    over = u.offset <= result.offset && result.offset < u.offset + kChunk;
  }
  EXPECT_FALSE(over) << "an upload was placed over the compute result";
  frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE,
               {WriteBack{result.host, reinterpret_cast<u8*>(guest.data()), 256, nullptr}}, false);
  frame_wait_all();
  EXPECT_TRUE(filled(guest)) << std::hex << guest[0];
}

// Wrapped slots: a fence wait that fails once, buffer resets seen, a pool that fails.
int g_wait_failures = 0;
PFN_vkWaitForFences g_real_wait = nullptr;
VkResult VKAPI_CALL flaky_wait(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all, uint64_t timeout) {
  if (g_wait_failures > 0) {
    --g_wait_failures;
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  return g_real_wait(d, n, f, all, timeout);
}

TEST_F(Ring, FailedFenceWaitIsNotCompletion) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  frame_wait_all();
  g_real_wait = p_vkWaitForFences;
  p_vkWaitForFences = flaky_wait;
  g_wait_failures = 1;
  std::vector<u32> guest(64, 0xdeadu);
  submit_fill(fill, guest, 1);
  gpu_wait(gpu_write_back_serial());
  frame_wait_all();
  p_vkWaitForFences = g_real_wait;
  EXPECT_EQ(g_wait_failures, 0);
  EXPECT_TRUE(filled(guest)) << "the write-back waited for the real completion";
  EXPECT_NE(test::run_log().find("nvn/vk: vkWaitForFences failed (-1)"), std::string::npos);
}

std::vector<VkCommandBuffer> g_reset;
PFN_vkResetCommandBuffer g_real_reset = nullptr;
VkResult VKAPI_CALL seen_reset(VkCommandBuffer cb, VkCommandBufferResetFlags flags) {
  g_reset.push_back(cb);
  return g_real_reset(cb, flags);
}
int g_pools_made = 0;
PFN_vkCreateCommandPool g_real_pool = nullptr;
VkResult VKAPI_CALL third_pool_fails(VkDevice d, const VkCommandPoolCreateInfo* info, const VkAllocationCallbacks* a,
                                     VkCommandPool* pool) {
  if (++g_pools_made == 3) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return g_real_pool(d, info, a, pool);
}

// Slots whose own pool was made keep it (no per-buffer reset there) after a later
// slot's pool could not be made.
TEST_F(Ring, OwnPoolSlotsNeverResetBuffersOneByOne) {
  if (plat::env("NX_CB_RESET")) GTEST_SKIP() << "no slot has a pool of its own";
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  frame_wait_all();
  g_real_pool = p_vkCreateCommandPool;
  g_real_reset = p_vkResetCommandBuffer;
  p_vkCreateCommandPool = third_pool_fails;
  p_vkResetCommandBuffer = seen_reset;
  // Bring-up's shared pool is the one with the reset flag.
  VkCommandPool shared = VK_NULL_HANDLE;
  VkCommandPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  ASSERT_EQ(g_real_pool(vk_device(), &info, nullptr, &shared), VK_SUCCESS);
  ASSERT_TRUE(frame_init(shared, vk_queue_family(), upload_buffer(), upload_ptr(), upload_size()));
  p_vkCreateCommandPool = g_real_pool;
  const u32 slots = 2 * ring_depth(env_int(pipelined() ? "NX_PIPELINED" : "NX_ASYNC_GPU"));
  std::vector<VkCommandBuffer> begun;
  for (u32 i = 0; i < 2 * (slots < 8 ? slots : 8); ++i) {
    VkCommandBuffer cb = frame_begin(false);
    ASSERT_NE(cb, nullptr);
    begun.push_back(cb);
    frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
  }
  frame_wait_all();
  p_vkResetCommandBuffer = g_real_reset;
  u32 reset_slots = 0;
  for (VkCommandBuffer r : g_reset) reset_slots += std::count(begun.begin(), begun.begin() + begun.size() / 2, r);
  // Slots 0 and 1 have their own pools; the others share and reset buffer by buffer.
  const u32 n = slots < 8 ? slots : 8;
  EXPECT_EQ(reset_slots, 2 * (n - 2));
}

TEST(Sync, ArenaAndPool) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  ASSERT_TRUE(init()) << test::run_log();
  ASSERT_FALSE(async_gpu());
  EXPECT_EQ(frame_ring_size(), 0u);
  sync_upload_used() = 0;
  Upload a = upload(nullptr, 64, 16);
  Upload b = upload_alloc(8, 256);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(b.offset, 256u);
  EXPECT_EQ(a.buffer, upload_buffer());
  Upload big = upload_alloc(upload_size(), 16);  // does not fit behind what is used
  EXPECT_NE(big.buffer, upload_buffer());
  EXPECT_EQ(sync_upload_used(), 264u) << "the arena did not start over";
  test::FillPipeline fill;
  ASSERT_TRUE(fill.make());
  EXPECT_NE(descriptor_set(fill.set_layout), nullptr);
  EXPECT_TRUE(test::run_log().find("nvn/vk: pipelined") == std::string::npos);
}

// A part that waits on an event nobody sets never finishes: the process stops with 4
// once the hang limit (2 s, or NX_GPU_HANG_MS) has passed.
TEST(Hang, StuckSubmitEndsTheProcessWithCode4) {
  if (plat::env("NX_TEST_HANG_CHILD")) {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    ASSERT_TRUE(init());
    VkEventCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
    VkEvent event = VK_NULL_HANDLE;
    ASSERT_EQ(p_vkCreateEvent(vk_device(), &info, nullptr, &event), VK_SUCCESS);
    VkCommandBuffer cb = frame_begin(true);
    p_vkCmdWaitEvents(cb, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0,
                      nullptr, 0, nullptr);
    frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    ADD_FAILURE() << "the submit returned";
    std::_Exit(0);
  }
  struct Case {
    const char* limit;  // the switch as the child gets it ("-NAME" unsets)
    const char* said;
    u64 at_least_ms;
  };
  const Case cases[] = {
      {"-NX_GPU_HANG_MS", "2 s", 2000},
      {"NX_GPU_HANG_MS=300", "300 ms", 300},
      {"NX_GPU_HANG_MS=0", "2 s", 2000},
      {"NX_GPU_HANG_MS=12x", "2 s", 2000},
      {"NX_GPU_HANG_MS=99999999999999999999", "2 s", 2000},
  };
  // The children run side by side: most of each one's time is the hang limit going by.
  constexpr size_t kCount = sizeof cases / sizeof cases[0];
  test::ChildResult results[kCount];
  u64 took_ns[kCount] = {};
  std::vector<std::thread> children;
  for (size_t i = 0; i < kCount; ++i)
    children.emplace_back([&, i] {
      const u64 start = plat::monotonic_ns();
      results[i] = test::run_child("/proc/self/exe", {"--gtest_filter=Hang.*"}, {"NX_TEST_HANG_CHILD=1", cases[i].limit});
      took_ns[i] = plat::monotonic_ns() - start;
    });
  for (std::thread& t : children) t.join();
  for (size_t i = 0; i < kCount; ++i) {
    const Case& c = cases[i];
    const test::ChildResult& r = results[i];
    EXPECT_EQ(r.code, 4) << c.limit << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string("nvn/vk: GPU hang (a submit did not finish in ") + c.said + "): stopping\n"),
              std::string::npos)
        << c.limit << "\n" << r.err;
    EXPECT_GE(took_ns[i], c.at_least_ms * 1'000'000) << c.limit;
  }
}

}  // namespace
}  // namespace nx::nvn
