// Simulated command-memory accounting and the command handle table: ranges, overlap
// drops, pool drops and the safety net, with the switches each CTest entry sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_command_memory.h"
#include "platform/os/plat.h"
#include "tests/nvn_cmd/nvn_cmd_fixture.h"

namespace nvn = nx::nvn;
using nvn_cmd_test::block;
using nvn_cmd_test::call;
using nvn_cmd_test::new_command_buffer;
using nx::u64;

namespace {

bool switch_set(const char* name) { return nx::plat::env(name).has_value(); }

// A command buffer whose command memory is [pool + offset, + size) of a pool the
// front end does not know, so the range starts at the pool object's own address.
struct Recorder {
  u64 cb = new_command_buffer();
  u64 pool = block(16);

  void add_memory(u64 offset, u64 command_size, u64 control_size = 4096) {
    call("nvnCommandBufferAddCommandMemory", {cb, pool, offset, command_size});
    call("nvnCommandBufferAddControlMemory", {cb, block(16), control_size});
  }
  // Ends a list of n commands.
  u64 end_list(int n) {
    for (int k = 0; k < n; ++k) call("nvnCommandBufferSetScissor", {cb, 0, 0, 1, 1});
    return call("nvnCommandBufferEndRecording", {cb});
  }
  u64 query(const char* name) { return call(name, {cb}); }
};

TEST(CommandMemory, ListsAdvanceUsedMemoryAndGetAdjacentRanges) {
  Recorder r;
  r.add_memory(0x100, 1024, 256);
  r.end_list(0);
  call("nvnCommandBufferSetScissor", {r.cb, 0, 0, 1, 1});
  call("nvnCommandBufferSetScissor", {r.cb, 0, 0, 1, 1});
  // The open list counts too: 16 and 4 bytes a command.
  EXPECT_EQ(r.query("nvnCommandBufferGetCommandMemoryUsed"), 16u + 32u);
  EXPECT_EQ(r.query("nvnCommandBufferGetCommandMemoryFree"), 1024u - 48u);
  EXPECT_EQ(r.query("nvnCommandBufferGetControlMemoryUsed"), 4u + 8u);
  EXPECT_EQ(r.query("nvnCommandBufferGetControlMemorySize"), 256u);
  u64 second = call("nvnCommandBufferEndRecording", {r.cb});
  EXPECT_EQ(r.query("nvnCommandBufferGetCommandMemoryUsed"), 16u + 48u);
  EXPECT_EQ(r.query("nvnCommandBufferGetControlMemoryUsed"), 4u + 12u);
  // Both lists stay live: [b, b + 16) and [b + 16, b + 64) only touch.
  EXPECT_TRUE(nvn::command_list(second - 1));
  EXPECT_TRUE(nvn::command_list(second));
  // Capped at the size minus 64.
  r.end_list(100);
  EXPECT_EQ(r.query("nvnCommandBufferGetCommandMemoryUsed"), 1024u - 64u);
  EXPECT_EQ(r.query("nvnCommandBufferGetControlMemoryUsed"), 256u - 64u);
  EXPECT_EQ(r.query("nvnCommandBufferGetControlMemoryFree"), 64u);
  EXPECT_EQ(r.query("nvnCommandBufferGetCommandMemorySize"), 1024u);
}

TEST(CommandMemory, TinyMemoryReportsNothingUsedAndEachListDropsThePrevious) {
  Recorder r;
  r.add_memory(0, 64, 64);
  u64 first = r.end_list(3);
  EXPECT_EQ(r.query("nvnCommandBufferGetCommandMemoryUsed"), 0u);
  EXPECT_EQ(r.query("nvnCommandBufferGetCommandMemoryFree"), 64u);
  EXPECT_EQ(r.query("nvnCommandBufferGetControlMemoryFree"), 64u);
  // Same one-byte range at the base: the newer list drops the older.
  u64 second = r.end_list(1);
  EXPECT_FALSE(nvn::command_list(first));
  EXPECT_TRUE(nvn::command_list(second));
}

TEST(CommandMemory, ReAddedMemoryDropsTheFirstListAndExplainSaysWhy) {
  Recorder r;
  r.add_memory(0x40, 4096);
  u64 first = r.end_list(2);
  u64 kept = r.end_list(1);
  u64 overlap_before = nvn::handle_stats().overlap_drops;
  r.add_memory(0x40, 4096);
  u64 again = r.end_list(0);
  EXPECT_FALSE(nvn::command_list(first));
  EXPECT_TRUE(nvn::command_list(kept));  // [b + 48, b + 80) is past the new [b, b + 16)
  EXPECT_TRUE(nvn::command_list(again));
  EXPECT_EQ(nvn::handle_stats().overlap_drops, overlap_before + 1);
  std::string why = nvn::explain_handle(first);
  if (!switch_set("NX_CMD_DROPS")) {
    EXPECT_EQ(why, "dropped (NX_CMD_DROPS=1 tells by what)");
  } else {
    char want[400];
    std::snprintf(want, sizeof want, "by list %llx (cmd %llx, memory %llx-%llx pool %llx); it was recorded at",
                  (unsigned long long)again, (unsigned long long)r.cb, (unsigned long long)(r.pool + 0x40),
                  (unsigned long long)(r.pool + 0x50), (unsigned long long)r.pool);
    EXPECT_NE(why.find(want), std::string::npos) << why;
    EXPECT_EQ(why.rfind("dropped at ", 0), 0u) << why;
    snprintf(want, sizeof want, "in cmd %llx, 0 calls, memory %llx-%llx pool %llx", (unsigned long long)r.cb,
             (unsigned long long)(r.pool + 0x40), (unsigned long long)(r.pool + 0x70), (unsigned long long)r.pool);
    EXPECT_NE(why.find(want), std::string::npos) << why;
  }
  EXPECT_EQ(nvn::explain_handle(again + 1000000), "never recorded");
}

TEST(CommandMemory, OverlapFromAnotherPoolIsCountedApart) {
  u64 base = block(64);
  u64 first = nvn::register_list(std::make_shared<nvn::CmdList>(), base, base + 32, 1, 2, 0);
  u64 same = nvn::register_list(std::make_shared<nvn::CmdList>(), base + 16, base + 48, 1, 2, 0);
  u64 before = nvn::handle_stats().cross_pool_drops;
  EXPECT_FALSE(nvn::command_list(first));
  nvn::register_list(std::make_shared<nvn::CmdList>(), base + 40, base + 41, 3, 2, 0);
  EXPECT_FALSE(nvn::command_list(same));
  EXPECT_EQ(nvn::handle_stats().cross_pool_drops, before + 1);
}

TEST(PoolDrop, FinalisingDropsTheListsStartingInsideThePool) {
  Recorder inside, straddling, outside;
  inside.add_memory(0, 4096);
  u64 in = inside.end_list(1);
  // Starts 16 bytes before the pool's end and runs past it.
  u64 pool = inside.pool;
  call("nvnCommandBufferAddCommandMemory", {straddling.cb, pool, 0x1000 - 16, 4096});
  u64 across = straddling.end_list(4);
  call("nvnCommandBufferAddCommandMemory", {outside.cb, pool, 0x1100, 4096});
  u64 out = outside.end_list(1);
  nvn::command_list(in);
  nvn::command_memory_released(pool, 0x1000);
  nvn::command_memory_released(0, 1ull << 40);  // address 0 drops nothing
  bool drops = !(nx::plat::env("NX_CMD_POOL_DROP").value_or("x").rfind("0", 0) == 0);
  EXPECT_EQ(!nvn::command_list(in), drops);
  EXPECT_EQ(!nvn::command_list(across), drops);
  EXPECT_TRUE(nvn::command_list(out));
  if (drops && switch_set("NX_CMD_DROPS")) {
    char want[200];
    std::snprintf(want, sizeof want, "its memory pool (gpu %llx-%llx) was finalized at", (unsigned long long)pool,
                  (unsigned long long)(pool + 0x1000));
    EXPECT_EQ(nvn::explain_handle(in).rfind(want, 0), 0u) << nvn::explain_handle(in);
    EXPECT_NE(nvn::explain_handle(in).find(", 1 calls)"), std::string::npos) << nvn::explain_handle(in);
  }
}

// Run with NX_KEEP_HANDLES=4 (its own CTest entry): lists submitted once and not again
// age out, lists never submitted and lists submitted again stay.
TEST(SafetyNet, AgesOutListsSubmittedOnceOnly) {
  if (nx::plat::env("NX_KEEP_HANDLES").value_or("") != "4") GTEST_SKIP() << "needs NX_KEEP_HANDLES=4";
  std::vector<Recorder> recorders(12);
  std::vector<u64> handles;
  for (Recorder& r : recorders) {
    r.add_memory(0, 4096);
    handles.push_back(r.end_list(1));
  }
  // Live count is over the limit already, but nothing was looked up: nothing aged.
  for (u64 h : handles) EXPECT_TRUE(nvn::explain_handle(h) != "never recorded");
  u64 aged_before = nvn::handle_stats().aged;
  EXPECT_EQ(aged_before, 0u);
  // Submit the first four once, and the fifth again and again.
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(nvn::command_list(handles[k]));
  Recorder extra;
  extra.add_memory(0, 4096);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(nvn::command_list(handles[4]));
    extra.end_list(1);
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_FALSE(nvn::command_list(handles[k])) << k;
    EXPECT_EQ(nvn::explain_handle(handles[k]).rfind("aged out by the safety net at ", 0), 0u)
        << nvn::explain_handle(handles[k]);
  }
  EXPECT_TRUE(nvn::command_list(handles[4]));
  for (size_t k = 5; k < handles.size(); ++k) EXPECT_TRUE(nvn::command_list(handles[k])) << k;
  nx::nvn::HandleStats stats = nvn::handle_stats();
  EXPECT_EQ(stats.aged, 4u);
  EXPECT_EQ(stats.aged_called, 4u);
}

}  // namespace

namespace {

// Run with NX_NVN_LISTS=1 (its own CTest entry): the 20001st to 20199th lists ended are
// traced with their counts.
TEST(ListTrace, TracesTheListsEndedFrom20001To20199) {
  if (!switch_set("NX_NVN_LISTS")) GTEST_SKIP() << "needs NX_NVN_LISTS";
  Recorder r;
  r.add_memory(0, 1 << 20);
  testing::internal::CaptureStderr();
  while (nvn::g_ends.load() < 20300) {
    call("nvnCommandBufferDrawArrays", {r.cb, 4, 0, 3});
    r.end_list(1);
  }
  std::string out = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = out.find("nvn list: end "); at != std::string::npos; at = out.find("nvn list: end ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 199u);
  EXPECT_NE(out.find(": 2 cmds, 1 draws, 0 calls, lr "), std::string::npos);
}

}  // namespace
