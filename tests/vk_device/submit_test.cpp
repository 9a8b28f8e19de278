// Guest submissions through gpu_submit: bring-up on first use, the split plan from the
// lists, the deferred-bind snapshot, and two threads submitting at once.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/replay/nvn_replay.h"
#include "platform/os/plat.h"
#include "tests/vk_device/vk_fixture.h"

namespace nx::nvn {
namespace {

std::shared_ptr<CmdList> list_of(std::vector<u8> ops, u64 call = 0) {
  auto l = std::make_shared<CmdList>();
  for (u8 op : ops) {
    Cmd c;
    c.op = op;
    c.a[0] = call;
    l->commands.push_back(c);
  }
  return l;
}

TEST(Submit, FirstSubmitBringsTheDeviceUpAndQueuesEvenWhenEmpty) {
  EXPECT_EQ(vk_device(), nullptr);
  gpu_submit({}, nullptr);
  ASSERT_NE(vk_device(), nullptr) << test::run_log();
  EXPECT_EQ(g_timing[0], 1u);
  EXPECT_EQ(current_deferred(), nullptr);
  if (async_gpu()) EXPECT_EQ(frame_recording_serial(), 2u) << "an empty submit still queues a part";

  auto snapshot = std::make_shared<DeferredSnapshot>();
  (*snapshot)[0x1000] = {1, 2, 3};
  gpu_submit({list_of({}), nullptr}, snapshot);
  ASSERT_NE(current_deferred(), nullptr);
  EXPECT_EQ(current_deferred()->at(0x1000).size(), 3u);
  EXPECT_EQ(g_timing[0], 2u);
}

TEST(Submit, SplitIsPlannedAfterTheLastListWithADispatch) {
  auto a = list_of({kOpDispatch, 7, kOpDispatch});
  auto b = list_of({7});
  auto c = list_of({kOpCallCommands}, 99);  // calls a handle that resolves to nothing
  std::vector<std::shared_ptr<CmdList>> lists = {a, b, c};
  {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    ASSERT_TRUE(init());
    if (!async_gpu()) GTEST_SKIP() << "no ring in the synchronous mode";
    ASSERT_NE(frame_begin(true), nullptr);
    const s64 split = frame_plan_split(lists);
    frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    const bool splits = pipelined() && !plat::env("NX_PIPELINED_NO_SPLIT");
    EXPECT_EQ(split, splits ? 0 : -1);
    if (splits) {
      EXPECT_EQ(a->scanned_count, 3);
      EXPECT_EQ(a->dispatch_count, 2u);
      EXPECT_EQ(c->called_handles, std::vector<u64>{99});
    }
  }
  // Profiling waits for every submission instead of splitting it.
  const bool submit_splits =
      pipelined() && !plat::env("NX_PIPELINED_NO_SPLIT") && !plat::env("NX_GPU_PROFILE");
  const u64 splits_before = frame_stats()[1];
  gpu_submit(lists, nullptr);
  EXPECT_EQ(frame_stats()[1], splits_before + (submit_splits ? 1 : 0));
  // The only dispatching list is the last: not split by the list loop, but right after
  // its last dispatch.
  gpu_submit({a}, nullptr);
  EXPECT_EQ(frame_stats()[1], splits_before + (submit_splits ? 2 : 0));
}

// A list with a dispatch that calls itself 32 times at every depth: the split plan gives
// up after as many calls as a submission replays commands, and the replay stops there.
TEST(Submit, SelfCallingListsArePlannedAndReplayedWithinBounds) {
  auto self = list_of({kOpDispatch});
  const u64 handle = register_list(self, 0x7711000000, 0x7711000100, 0x9900, 0x9901, 0);
  for (int k = 0; k < 32; ++k) self->commands.push_back(list_of({kOpCallCommands}, handle)->commands[0]);
  {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    ASSERT_TRUE(init());
    if (async_gpu()) ASSERT_NE(frame_begin(true), nullptr);
    submit_lists_reset();
    EXPECT_EQ(frame_plan_split({self}), -1);
    if (async_gpu()) frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
  }
  gpu_submit({self}, nullptr);
  EXPECT_NE(test::run_log().find("nvn: a submission replays more than 4194304 commands"), std::string::npos);
}

TEST(Submit, TwoThreadsSubmitting) {
  const u64 before = g_timing[0];
  auto work = [] {
    for (int i = 0; i < 20; ++i) {
      auto snapshot = std::make_shared<DeferredSnapshot>();
      (*snapshot)[u64(i)] = {u64(i)};
      gpu_submit({list_of({kOpDispatch}), list_of({})}, snapshot);
      const bool alive = gpu_wait(gpu_serial());
      (void)alive;
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(g_timing[0], before + 40);
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  if (async_gpu()) {
    frame_wait_all();
    EXPECT_EQ(frame_completed(), frame_recording_serial() - 1);
  }
}

}  // namespace
}  // namespace nx::nvn
