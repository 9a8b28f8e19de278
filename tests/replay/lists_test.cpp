// Command-list replay without a device: target sets, call nesting, the called-list
// cache, the replay state's defaults and the extent of guest bytes behind an address.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nvn/front/nvn_binds.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "tests/support/vk_validation.h"
#include "tests/replay/guest_pools.h"

namespace nx::test {
namespace {

using nvn::Cmd;
using nvn::CmdList;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Cmd targets_cmd(u32 count, u64 first, u64 depth, u32 payload = nvn::kNoPayload) {
  Cmd c;
  c.op = Cmd::SetRenderTargets;
  c.n = count;
  for (u32 k = 0; k < 8; ++k) c.a[k] = first + k * 0x100;
  c.a[8] = depth;
  c.payload = payload;
  return c;
}

Cmd viewport_cmd(s32 x) {
  Cmd c;
  c.op = Cmd::Viewport;
  c.i[0] = x;
  return c;
}

Cmd call_cmd(u64 handle) {
  Cmd c;
  c.op = Cmd::CallCommands;
  c.a[0] = handle;
  return c;
}

void replay(nvn::Targets& targets, const CmdList& list) { nvn::replay_list(VK_NULL_HANDLE, targets, list, 0); }

// Lists registered over command memory of their own, far from every other test's.
u64 g_memory = 0x7700000000;
u64 registered(std::shared_ptr<CmdList> list, u64 start = 0) {
  if (!start) start = g_memory += 0x1000;
  return nvn::register_list(std::move(list), start, start + 0x100, 0x9900, 0x9901, 0);
}

TEST(ReplayLists, TargetSetsTakeTheirCountHandlesAndViewBlock) {
  nvn::Targets t{};
  EXPECT_EQ(t.color_count, 0u);
  CmdList list;
  std::vector<u8> views(46);
  for (u32 k = 0; k < 46; ++k) views[k] = u8(k + 1);
  list.payloads.push_back(views);
  list.payloads.push_back(std::vector<u8>(45, 7));
  list.commands = {targets_cmd(8, 0x1000, 0x9000, 0)};
  replay(t, list);
  EXPECT_EQ(t.color_count, 8u);
  EXPECT_EQ(t.colors[7], 0x1700u);
  EXPECT_EQ(t.depth, 0x9000u);
  EXPECT_EQ(t.level(8), 9u);
  EXPECT_EQ(t.layer(0), u32(11 | 12 << 8));
  EXPECT_EQ(t.view_format(8), u32(45 | 46 << 8));

  // Count 3 leaves 3 to 7 empty; a payload of another size leaves the views zero.
  list.commands = {targets_cmd(3, 0x2000, 0, 1)};
  replay(t, list);
  EXPECT_EQ(t.color_count, 3u);
  EXPECT_EQ(t.colors[2], 0x2200u);
  for (u32 k = 3; k < 8; ++k) EXPECT_EQ(t.colors[k], 0u) << k;
  EXPECT_EQ(t.depth, 0u);
  for (u8 b : t.views) EXPECT_EQ(b, 0);
  list.commands = {targets_cmd(0, 0x3000, 0)};
  replay(t, list);
  for (u64 c : t.colors) EXPECT_EQ(c, 0u);
}

TEST(ReplayLists, CallsNestNineListsDeepAndCalledTargetsReachTheCaller) {
  // List k sets viewport x = k, then calls list k + 1.
  std::vector<std::shared_ptr<CmdList>> lists(10);
  std::vector<u64> handles(10);
  for (int k = 9; k >= 0; --k) {
    lists[k] = std::make_shared<CmdList>();
    lists[k]->commands.push_back(viewport_cmd(k));
    if (k < 9) lists[k]->commands.push_back(call_cmd(handles[k + 1]));
    handles[k] = registered(lists[k]);
  }
  lists[8]->commands.push_back(targets_cmd(1, 0x4000, 0));
  nvn::submit_lists_reset();
  nvn::Targets t{};
  replay(t, *lists[0]);
  EXPECT_EQ(nvn::replay::g_state.viewport[0], 8) << "the call made at depth 8 is skipped";
  EXPECT_EQ(t.colors[0], 0x4000u) << "a called list's targets are the caller's";
  EXPECT_EQ(nx::test::run_log().find("is unknown"), std::string::npos);
}

// A list that calls itself 32 times would replay about 32^8 lists: the submission stops
// after its bound of commands, says so once, and the next submission starts afresh.
// The deferred-bind snapshot walks such lists once per depth.
TEST(ReplayLists, SelfCallingListsStopAtTheSubmissionsCommandBound) {
  auto list = std::make_shared<CmdList>();
  const u64 handle = registered(list);
  list->commands.push_back(viewport_cmd(1));
  for (int k = 0; k < 32; ++k) list->commands.push_back(call_cmd(handle));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    nvn::submit_lists_reset();
    nvn::replay::g_state.viewport[0] = 0;
    nvn::Targets t{};
    replay(t, *list);
    EXPECT_EQ(nvn::replay::g_state.viewport[0], 1);
    const std::string log = run_log();
    EXPECT_EQ(count_of(log, "nvn: a submission replays more than 4194304 commands: the rest of it is skipped"),
              u64(round))
        << log;
    EXPECT_NE(log.find("calls nest at most 8 deep, so it is skipped (1 such calls)"), std::string::npos) << log;
  }
  EXPECT_TRUE(nvn::deferred_snapshot({list}).empty());
}

TEST(ReplayLists, UnknownHandlesAreLoggedTwentyTimesThenEveryThousandth) {
  CmdList list;
  for (int k = 0; k < 2000; ++k) list.commands.push_back(call_cmd(0xdead0000 + k));
  nvn::Targets t{};
  replay(t, list);
  const std::string log = run_log();
  EXPECT_EQ(count_of(log, "is unknown"), 22u) << log;
  EXPECT_NE(log.find("called handle dead0013 is unknown (20 calls of unknown handles)"), std::string::npos);
  EXPECT_NE(log.find("called handle dead03e7 is unknown (1000 calls"), std::string::npos);
  EXPECT_NE(log.find("(2000 calls of unknown handles)"), std::string::npos);
  EXPECT_EQ(log.find("(21 calls"), std::string::npos);
}

// A list dropped from the handle table after its first call in a submission is still
// the one its later calls replay, until the next submission starts.
TEST(ReplayLists, CalledListsAreLookedUpOncePerSubmission) {
  nvn::submit_lists_reset();
  auto list = std::make_shared<CmdList>();
  const u64 start = g_memory += 0x1000;
  const u64 handle = registered(list, start);
  EXPECT_EQ(nvn::submit_command_list(handle), list);
  registered(std::make_shared<CmdList>(), start);  // takes the same command memory
  ASSERT_EQ(nvn::command_list(handle), nullptr);
  EXPECT_EQ(nvn::submit_command_list(handle), list);
  nvn::submit_lists_reset();
  EXPECT_EQ(nvn::submit_command_list(handle), nullptr);
}

TEST(ReplayListsNoTable, EveryCallAsksTheHandleTable) {
  nvn::submit_lists_reset();
  auto list = std::make_shared<CmdList>();
  const u64 start = g_memory += 0x1000;
  const u64 handle = registered(list, start);
  EXPECT_EQ(nvn::submit_command_list(handle), list);
  registered(std::make_shared<CmdList>(), start);
  EXPECT_EQ(nvn::submit_command_list(handle), nullptr) << "nothing is cached";
}

TEST(ReplayListsTrace, EveryCommandIsLoggedFromTheStart) {
  CmdList list;
  for (int k = 0; k < 5; ++k) list.commands.push_back(viewport_cmd(k));
  nvn::Targets t{};
  replay(t, list);
  const std::string log = run_log();
  EXPECT_EQ(count_of(log, "cmd after draw 0: op 3 n 0"), 5u) << log;
  EXPECT_NE(log.find("i 4 0 0 0 f 0 0 0 0 depth 0"), std::string::npos) << log;
}

TEST(ReplayState, StartsWithTheDefaults) {
  const nvn::replay::State& s = nvn::replay::g_state;
  EXPECT_EQ(s.render_enable, 1);
  EXPECT_EQ(s.stencil_compare[0], 0xff);
  EXPECT_EQ(s.stencil_compare[1], 0xff);
  EXPECT_EQ(s.stencil_write[0], 0xff);
  EXPECT_EQ(s.stencil_write[1], 0xff);
  EXPECT_EQ(s.depth_near, 0.0f);
  EXPECT_EQ(s.depth_far, 1.0f);
  EXPECT_EQ(s.depth_bounds_min, 0.0f);
  EXPECT_EQ(s.depth_bounds_max, 1.0f);
  EXPECT_EQ(s.rasterizer_discard, 0);
  EXPECT_EQ(s.program, 0u);
}


TEST(ReplayState, GuestExtentRunsToTheEndOfThePoolOrMapping) {
  std::vector<u8> storage(0x4000);
  nvn::MemoryPool& physical = pool_at(0x6600C000, reinterpret_cast<u64>(storage.data()), storage.size());
  nvn::MemoryPool& pool = pool_at(0x6600E000, 0, 0x40000);
  {
    std::lock_guard<nvn::ObjectsLock> hold(nvn::objects_lock());
    pool.mappings[0x10000] = {0x6600C000, 0x1000, 0x2000};
    pool.mappings[0x20000] = {0x6600C000, 0x3000, 0x2000};  // half past the physical pool
  }
  struct Case {
    u64 gpu, extent;
  };
  const u64 p = physical.gpu, v = pool.gpu;
  const Case cases[] = {
      {p, 0x4000},              // start
      {p + 0x1234, 0x4000 - 0x1234},  // middle
      {p + 0x3fff, 1},          // last byte
      {p + 0x4000, 0},          // past the end
      {v + 0x10000, 0x2000},    // a mapping's start
      {v + 0x11fff, 1},         // its last byte
      {v + 0x12000, 0},         // past it, inside the pool
      {v + 0xffff, 0},          // before every mapping
      {v + 0x40000, 0},         // past the pool
      {v + 0x20000, 0x1000},    // a mapping cut by its physical pool's end
      {v + 0x20fff, 1},
      {v + 0x21000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(nvn::replay::guest_extent(c.gpu), c.extent) << std::hex << c.gpu;
}

}  // namespace
}  // namespace nx::test
