// The command-buffer entry points against the commands and payload bytes they record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvn/front/nvn_cmd.h"
#include "tests/nvn_cmd/nvn_cmd_fixture.h"

namespace nvn = nx::nvn;
using nvn_cmd_test::block;
using nvn_cmd_test::call;
using nvn_cmd_test::new_command_buffer;
using nx::s32;
using nx::u32;
using nx::u64;
using nx::u8;

namespace {

// Records one call into a fresh command buffer and answers the ended list.
std::shared_ptr<nvn::CmdList> recorded(const char* name, std::initializer_list<u64> args,
                                       std::initializer_list<float> floats = {}) {
  // The command buffer goes in x0, so at most seven caller arguments reach the entry point and any
  // beyond those are dropped; unused registers stay zero.
  u64 cb = new_command_buffer();
  std::vector<u64> full{cb};
  full.insert(full.end(), args.begin(), args.end());
  u64 x[8] = {};
  for (size_t k = 0; k < full.size() && k < 8; ++k) x[k] = full[k];
  call(name, {x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]}, floats);
  u64 handle = call("nvnCommandBufferEndRecording", {cb});
  return nvn::command_list(handle);
}

nvn::Cmd cmd_of(u8 op) {
  nvn::Cmd c;
  c.op = op;
  return c;
}

// Compares every field the recorders can fill, so a recorder that writes a field it should not
// makes the test fail here.
void expect_same(const nvn::Cmd& got, const nvn::Cmd& want, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(got.op, want.op);
  EXPECT_EQ(got.n, want.n);
  EXPECT_EQ(got.mask, want.mask);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(got.a[k], want.a[k]) << "a[" << k << "]";
  for (int k = 0; k < 4; ++k) EXPECT_EQ(got.f[k], want.f[k]) << "f[" << k << "]";
  for (int k = 0; k < 4; ++k) EXPECT_EQ(got.i[k], want.i[k]) << "i[" << k << "]";
  EXPECT_EQ(got.payload, want.payload);
}

// Each case runs in a fresh command buffer and must produce exactly its listed commands and
// payloads, with every other field left as cmd_of made it.
TEST(Record, EachSingleValueRecorderFillsOnlyItsFields) {
  float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  u64 colours = nvn_cmd_test::guest(colour);
  u64 textures = block(10 * 8);
  // Ten distinct texture addresses, 0x1000 to 0x1009, so the test can see that only the first
  // eight are kept.
  for (int k = 0; k < 10; ++k) reinterpret_cast<u64*>(textures)[k] = 0x1000 + k;
  u64 handles = block(16);
  // Two command-list handles read by CallCommands; a count of 2 reads both, and a count of 0 reads
  // neither.
  reinterpret_cast<u64*>(handles)[0] = 77;
  reinterpret_cast<u64*>(handles)[1] = 0xdead;

  struct Case {
    const char* name;
    std::vector<u64> args;
    std::vector<float> floats;
    std::vector<nvn::Cmd> want;
    std::vector<std::vector<u8>> payloads;
  };
  // SetRenderTargets always records a 46-byte view payload, even when no view array is given.
  std::vector<u8> no_views(46, 0);
  std::vector<Case> cases;
  {
    nvn::Cmd c = cmd_of(nvn::Cmd::ClearColor);
    c.n = 3, c.mask = 0xF;
    std::memcpy(c.f, colour, sizeof colour);
    cases.push_back({"nvnCommandBufferClearColor", {3, colours, 0xF}, {}, {c}, {}});
    // A null colour pointer still records the count and mask but leaves the four floats zero.
    nvn::Cmd null_colour = cmd_of(nvn::Cmd::ClearColor);
    null_colour.n = 1, null_colour.mask = 2;
    cases.push_back({"nvnCommandBufferClearColor", {1, 0, 2}, {}, {null_colour}, {}});
  }
  {
    nvn::Cmd c = cmd_of(nvn::Cmd::ClearDepthStencil);
    // The mask argument 0x1AB is expected back as 0xAB01: its low byte moves up eight bits and its
    // bit 8 becomes bit 0.
    c.mask = (0xAB << 8) | 1;
    c.f[0] = 0.5f;
    c.i[0] = 7;
    cases.push_back({"nvnCommandBufferClearDepthStencil", {3, 7, 0x1AB}, {0.5f}, {c}, {}});
  }
  for (auto [name, op] : {std::pair{"nvnCommandBufferSetViewport", nvn::Cmd::Viewport},
                          std::pair{"nvnCommandBufferSetScissor", nvn::Cmd::Scissor}}) {
    nvn::Cmd c = cmd_of(op);
    c.i[0] = 1, c.i[1] = -2, c.i[2] = 640, c.i[3] = -1;
    // Negative rectangle values pass through as sign-extended registers and must come back as the
    // same signed ints.
    cases.push_back({name, {1, u64(s32(-2)), 640, u64(s32(-1))}, {}, {c}, {}});
  }
  {
    nvn::Cmd a = cmd_of(nvn::Cmd::CallCommands), b = a;
    a.a[0] = 77, b.a[0] = 0xdead;
    cases.push_back({"nvnCommandBufferCallCommands", {2, handles}, {}, {a, b}, {}});
    cases.push_back({"nvnCommandBufferCallCommands", {0, handles}, {}, {}, {}});
  }
  {
    // More than 8 colour targets record 8; a null view array gives zero view bytes.
    nvn::Cmd c = cmd_of(nvn::Cmd::SetRenderTargets);
    c.n = 8;
    for (int k = 0; k < 8; ++k) c.a[k] = 0x1000 + k;
    c.a[8] = 0x2000;
    cases.push_back({"nvnCommandBufferSetRenderTargets", {10, textures, 0, 0x2000, 0}, {}, {c}, {no_views}});
    nvn::Cmd none = cmd_of(nvn::Cmd::SetRenderTargets);  // a null texture array names none
    none.n = 2;
    cases.push_back({"nvnCommandBufferSetRenderTargets", {2, 0, 0, 0, 0}, {}, {none}, {no_views}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Arguments are padded to six registers and floats to two, with zeros in the unused slots.
    u64 x[6] = {};
    for (size_t k = 0; k < c.args.size(); ++k) x[k] = c.args[k];
    float v[2] = {};
    for (size_t k = 0; k < c.floats.size(); ++k) v[k] = c.floats[k];
    std::shared_ptr<nvn::CmdList> list = recorded(c.name, {x[0], x[1], x[2], x[3], x[4], x[5]}, {v[0], v[1]});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->commands.size(), c.want.size());
    for (size_t k = 0; k < c.want.size(); ++k) expect_same(list->commands[k], c.want[k], c.name);
    EXPECT_EQ(list->payloads, c.payloads);
  }
}

// Payload indexes count only commands that were given payload bytes, so the first command records
// index 0 and the three payloads take 0, 1 and 2.
TEST(Record, PayloadsAreIndexedInRecordingOrder) {
  u64 cb = new_command_buffer();
  nvn::Cmd plain = cmd_of(nvn::Cmd::DrawArrays);
  nvn::record(cb, plain);
  const u8 one[3] = {1, 2, 3}, two[1] = {9};
  nvn::record(cb, cmd_of(nvn::Cmd::Blend), one, sizeof one);
  nvn::record(cb, cmd_of(nvn::Cmd::Blend), two, sizeof two);
  // The zero-length payload is still appended as an empty vector, which is why the last index is 2
  // and not a reuse of 1.
  nvn::record(cb, cmd_of(nvn::Cmd::Blend), two, 0);  // an empty payload still gets its index
  auto list = nvn::command_list(call("nvnCommandBufferEndRecording", {cb}));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->commands.size(), 4u);
  EXPECT_EQ(list->commands[0].payload, 0u);
  EXPECT_EQ(list->commands[1].payload, 0u);
  EXPECT_EQ(list->commands[2].payload, 1u);
  EXPECT_EQ(list->commands[3].payload, 2u);
  EXPECT_EQ(list->payloads, (std::vector<std::vector<u8>>{{1, 2, 3}, {9}, {}}));
}

// Both the direct record call and the entry point raise g_no_cb by one each for a buffer that was
// never initialised, so the count goes up by 2.
TEST(Record, UnknownCommandBufferRecordsNothingButEndStillGivesAnEmptyList) {
  u64 stranger = block(64);
  u64 before = nvn::g_no_cb.load();
  nvn::record(stranger, cmd_of(nvn::Cmd::DrawArrays));
  call("nvnCommandBufferClearColor", {stranger, 0, 0, 0xF});
  EXPECT_EQ(nvn::g_no_cb.load(), before + 2);
  EXPECT_EQ(call("nvnCommandBufferGetCommandMemoryFree", {stranger}), 0u);
  u64 handle = call("nvnCommandBufferEndRecording", {stranger});
  auto list = nvn::command_list(handle);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->commands.empty());
  EXPECT_EQ(list->handle, handle);
}

// The ClearColor recorded before BeginRecording must not appear: only the Scissor made after it
// reaches the ended list.
TEST(Record, BeginRecordingDiscardsAnUnendedList) {
  u64 cb = new_command_buffer();
  call("nvnCommandBufferClearColor", {cb, 0, 0, 0xF});
  call("nvnCommandBufferBeginRecording", {cb});
  call("nvnCommandBufferSetScissor", {cb, 0, 0, 4, 4});
  u64 handle = call("nvnCommandBufferEndRecording", {cb});
  auto list = nvn::command_list(handle);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->commands.size(), 1u);
  EXPECT_EQ(list->commands[0].op, nvn::Cmd::Scissor);
  // A list fresh from EndRecording reports scanned_count -1.
  EXPECT_EQ(list->scanned_count, -1);
  // The next recording starts empty.
  auto next = nvn::command_list(call("nvnCommandBufferEndRecording", {cb}));
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->commands.empty());
  // Ending again without new calls gives an empty list whose handle is larger than the previous
  // one.
  EXPECT_GT(next->handle, handle);
}

}  // namespace
