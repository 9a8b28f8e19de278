// Array binds, array viewports, render enable, dispatch and deferred binds with their
// submit-time snapshot; the deferred-bind switch runs as an entry of its own.
#include <gtest/gtest.h>

#include <vector>

#include "nvn/front/nvn_binds.h"
#include "nvn/front/nvn_cmd.h"
#include "platform/os/plat.h"
#include "tests/nvn_cmd/nvn_cmd_fixture.h"

namespace nvn = nx::nvn;
using nvn_cmd_test::call;
using nvn_cmd_test::new_command_buffer;
using nx::s32;
using nx::u32;
using nx::u64;
using nx::u8;

namespace {

// One expected command: n and mask default to 0, and shorter a, i and f lists are padded with
// zeros when compared with the fixed slots.
struct Want {
  u8 op;
  u32 n = 0, mask = 0;
  std::vector<u64> a;
  std::vector<s32> i;
  std::vector<float> f;
};

// Counts must match first; then every slot is compared, so any slot the Want leaves out must be
// zero in the recorded command.
void expect_commands(const nvn::CmdList& list, const std::vector<Want>& want) {
  ASSERT_EQ(list.commands.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    const nvn::Cmd& got = list.commands[k];
    EXPECT_EQ(got.op, want[k].op);
    EXPECT_EQ(got.n, want[k].n);
    EXPECT_EQ(got.mask, want[k].mask);
    for (size_t j = 0; j < 9; ++j) EXPECT_EQ(got.a[j], j < want[k].a.size() ? want[k].a[j] : 0) << j;
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(got.i[j], j < want[k].i.size() ? want[k].i[j] : 0) << j;
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(got.f[j], j < want[k].f.size() ? want[k].f[j] : 0.f) << j;
  }
}

// Ends recording and turns the returned handle into its command list.
std::shared_ptr<nvn::CmdList> end(u64 cb) { return nvn::command_list(call("nvnCommandBufferEndRecording", {cb})); }

// Only whether NX_DEFERRED_BINDS is present matters, not its value.
bool deferred_on() { return nx::plat::env("NX_DEFERRED_BINDS").has_value(); }

TEST(Binds, ArrayCallsRecordOneCommandPerElement) {
  u64 cb = new_command_buffer();
  u64 handles[3] = {0x11, 0x22, 0x33};
  u64 ranges[4] = {0x100000000, 256, 0x100000100, 64};
  float viewports[8] = {12.5f, 0.4f, -3.6f, 100.f, 9, 9, 9, 9};
  s32 scissors[4] = {1, 2, 3, 4};
  float depths[2] = {0.25f, 0.75f};
  auto p = [](auto& x) { return nvn_cmd_test::guest(x); };
  // One command per element, with the slot counting up from first: textures 5, 6 and 7 from first
  // 5 and count 3; count 0, a null array and count -1 record nothing.
  call("nvnCommandBufferBindTextures", {cb, 2, 5, 3, p(handles)});
  call("nvnCommandBufferBindImages", {cb, 1, 0, 0, p(handles)});  // count 0
  call("nvnCommandBufferBindImages", {cb, 1, 0, 2, 0});           // null array
  call("nvnCommandBufferBindImages", {cb, 1, 0, u64(s32(-1)), p(handles)});
  call("nvnCommandBufferBindImage", {cb, 3, 6, 0x44});
  // Each range takes two words, address and size, so count 2 reads ranges[0..3] into two commands
  // for slots 3 and 4.
  call("nvnCommandBufferBindUniformBuffers", {cb, 0, 3, 2, p(ranges)});
  call("nvnCommandBufferBindStorageBuffers", {cb, 4, 0, 1, p(ranges)});
  call("nvnCommandBufferBindVertexBuffers", {cb, 2, 2, p(ranges)});
  call("nvnCommandBufferSetViewports", {cb, 1, 1, p(viewports)});  // first 1: nothing
  // Only viewport 0 is recorded, its floats rounded to the nearest integer: 12.5 to 13, 0.4 to 0
  // and -3.6 to -4; viewport 1 and the call starting at 1 record nothing.
  call("nvnCommandBufferSetViewports", {cb, 0, 2, p(viewports)});
  call("nvnCommandBufferSetScissors", {cb, 0, 0, p(scissors)});
  call("nvnCommandBufferSetScissors", {cb, 0, 1, p(scissors)});
  call("nvnCommandBufferSetDepthRanges", {cb, 0, 1, p(depths)});
  // A nonzero value 3 is recorded as n = 1.
  call("nvnCommandBufferSetRasterizerDiscard", {cb, 3});
  call("nvnCommandBufferSetRenderEnable", {cb, 2});
  call("nvnCommandBufferSetRenderEnableConditional", {cb, 0, 0x100000000});
  call("nvnCommandBufferDispatchCompute", {cb, 8, 4, 2});
  call("nvnCommandBufferDispatchComputeIndirect", {cb, 0x100000040});
  auto list = end(cb);
  ASSERT_TRUE(list);
  expect_commands(*list, {
                             {10, 0, 0, {0x11}, {2, 5}},
                             {10, 0, 0, {0x22}, {2, 6}},
                             {10, 0, 0, {0x33}, {2, 7}},
                             {29, 0, 0, {0x44}, {3, 6}},
                             {8, 0, 0, {0x100000000, 256}, {0, 3}},
                             {8, 0, 0, {0x100000100, 64}, {0, 4}},
                             {9, 0, 0, {0x100000000, 256}, {4, 0}},
                             {11, 0, 0, {0x100000000, 256}, {2}},
                             {11, 0, 0, {0x100000100, 64}, {3}},
                             {3, 0, 0, {}, {13, 0, -4, 100}},
                             {4, 0, 0, {}, {1, 2, 3, 4}},
                             {6, 0, 0, {}, {}, {0.25f, 0.75f}},
                             {26, 1},
                             {27, 0},
                             {27, 1},
                             {30, 0, 0, {}, {8, 4, 2}},
                             {30, 1, 0, {0x100000040}},
                         });
  // None of these commands carries a payload.
  EXPECT_TRUE(list->payloads.empty());
}

TEST(Binds, DeferredFormsKeepTheArrayOnlyWithTheSwitch) {
  u64 cb = new_command_buffer();
  u64 handles[2] = {0x11, 0x22};
  u64 ranges[2] = {0x100000000, 256};
  nvn_cmd_test::guest(handles);
  nvn_cmd_test::guest(ranges);
  call("nvnCommandBufferBindTexturesDeferred", {cb, 1, 4, 2, reinterpret_cast<u64>(handles)});
  call("nvnCommandBufferBindStorageBuffersDeferred", {cb, 0, 2, 1, reinterpret_cast<u64>(ranges)});
  call("nvnCommandBufferBindImagesDeferred", {cb, 0, 2, 0, reinterpret_cast<u64>(ranges)});
  auto list = end(cb);
  ASSERT_TRUE(list);
  // With the switch on, one command keeps the array address and the count in n (2 textures, 1
  // storage buffer), the count-0 image bind records nothing, and the array is read later; with it
  // off, the deferred forms expand like the immediate ones at record time.
  if (deferred_on())
    expect_commands(*list, {{37, 2, 0, {reinterpret_cast<u64>(handles)}, {1, 4}},
                            {37, 1, 3, {reinterpret_cast<u64>(ranges)}, {0, 2}}});
  else
    expect_commands(*list, {{10, 0, 0, {0x11}, {1, 4}}, {10, 0, 0, {0x22}, {1, 5}}, {9, 0, 0, {0x100000000, 256}, {0, 2}}});
}

// A chain of lists, each calling the next; each binds its own deferred array.
TEST(Binds, SnapshotCopiesArraysOfListsCalledUpToEightLevelsDown) {
  if (!deferred_on()) GTEST_SKIP() << "needs NX_DEFERRED_BINDS";
  // Array k holds 100k + w, so arrays[1] begins with 100 and every copied word shows which array
  // it came from.
  static u64 arrays[10][6];
  for (int k = 0; k < 10; ++k)
    for (int w = 0; w < 6; ++w) arrays[k][w] = 100 * k + w;
  static u64 big[130];
  // Holds the handle of the list ended in the previous iteration; each list calls it through a
  // one-element array at &next, so building from level 9 down makes level 0 the head of the chain.
  static u64 next = 0;
  nvn_cmd_test::guest(arrays);
  nvn_cmd_test::guest(big);
  nvn_cmd_test::guest(next);
  std::vector<u64> chain(10);
  for (int level = 9; level >= 0; --level) {
    u64 cb = new_command_buffer();
    // Command memory of its own for each list: lists whose memory overlaps drop each other.
    call("nvnCommandBufferAddCommandMemory", {cb, nvn_cmd_test::block(4096), 0, 4096});
    // Three ranges of two words each, so the snapshot keeps six words for each uniform array.
    call("nvnCommandBufferBindUniformBuffersDeferred", {cb, 0, 0, 3, reinterpret_cast<u64>(arrays[level])});
    if (level == 0) {
      // 65 textures is over the length the snapshot copies, so big is not in the result.
      call("nvnCommandBufferBindTexturesDeferred", {cb, 0, 0, 65, reinterpret_cast<u64>(big)});  // too long
      call("nvnCommandBufferBindTexturesDeferred", {cb, 0, 0, 1, reinterpret_cast<u64>(arrays[1])});  // met later
    }
    if (next) call("nvnCommandBufferCallCommands", {cb, 1, reinterpret_cast<u64>(&next)});
    next = call("nvnCommandBufferEndRecording", {cb});
    chain[level] = next;
  }
  // The snapshot follows the calls from chain[0] and maps each array address to the words copied
  // from it.
  auto words = nvn::deferred_snapshot({nvn::command_list(chain[0]), nullptr});
  // Levels 0..8 are scanned; the call inside level 8 is not followed.
  for (int level = 0; level <= 8; ++level) {
    SCOPED_TRACE(level);
    auto it = words.find(reinterpret_cast<u64>(arrays[level]));
    ASSERT_NE(it, words.end());
    // arrays[1] was first met through level 0's one-word texture bind, so its entry is checked
    // below instead.
    if (level == 1) continue;
    EXPECT_EQ(it->second, std::vector<u64>(arrays[level], arrays[level] + 6));
  }
  EXPECT_EQ(words.count(reinterpret_cast<u64>(arrays[9])), 0u);
  EXPECT_EQ(words.count(reinterpret_cast<u64>(big)), 0u);
  // Level 0's one-word texture array was met first for arrays[1].
  EXPECT_EQ(words[reinterpret_cast<u64>(arrays[1])], std::vector<u64>{100});
  // One entry for each of arrays[0..8]; arrays[9] and big are absent.
  EXPECT_EQ(words.size(), 9u);
}

}  // namespace
