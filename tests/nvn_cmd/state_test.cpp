// State-object binds, draws and buffer updates made by the synthetic game through its
// own lookup, with the state objects built by its driver's setters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_command_memory.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_state.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "tests/nvn_front/nvn_guest_fixture.h"

namespace nvn = nx::nvn;
using nx::u32;
using nx::u64;
using nx::u8;

namespace {

// Calls the game's own dispatcher "nvn_call" with the entry-point name in x0 and up to seven
// arguments in x1 to x7, so each call goes through the game's lookup rather than the host table.
u64 nvn_call(const char* name, std::initializer_list<u64> args = {}) {
  nx::CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = reinterpret_cast<u64>(name);
  int i = 1;
  for (u64 a : args) cpu.x[i++] = a;
  nx::call(cpu, nvn_test::main_symbol("nvn_call"));
  return cpu.x[0];
}

class StateBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    nvn_test::load_game();
    cb = nvn_test::guest_block(256);
    // Each test gets a command buffer initialised through the game; Initialize must return 1.
    ASSERT_EQ(nvn_call("nvnCommandBufferInitialize", {cb, 0}), 1u);
  }
  std::shared_ptr<nvn::CmdList> end() { return nvn::command_list(nvn_call("nvnCommandBufferEndRecording", {cb})); }

  template <class T>
  static T payload_as(const nvn::CmdList& list, const nvn::Cmd& c) {
    T value{};
    EXPECT_LT(c.payload, list.payloads.size());
    if (c.payload >= list.payloads.size()) return value;
    EXPECT_EQ(list.payloads[c.payload].size(), sizeof(T));
    std::memcpy(&value, list.payloads[c.payload].data(), std::min(sizeof(T), list.payloads[c.payload].size()));
    return value;
  }
  u64 cb = 0;
};

// The state objects are built only through the driver's setters, and the binds must record what
// the driver reports for them.
TEST_F(StateBinds, StateObjectsRecordTheDriversAnswers) {
  u64 blend = nvn_test::guest_block(64), color = nvn_test::guest_block(64), polygon = nvn_test::guest_block(64),
      masks = nvn_test::guest_block(64), depth = nvn_test::guest_block(64);
  nvn_call("nvnBlendStateSetDefaults", {blend});
  nvn_call("nvnBlendStateSetBlendTarget", {blend, 3});
  nvn_call("nvnBlendStateSetBlendFunc", {blend, 6, 7, 8, 9});
  nvn_call("nvnBlendStateSetBlendEquation", {blend, 4, 5});
  nvn_call("nvnColorStateSetDefaults", {color});
  nvn_call("nvnColorStateSetBlendEnable", {color, 2, 1});
  nvn_call("nvnColorStateSetAlphaTest", {color, 5});
  nvn_call("nvnColorStateSetLogicOp", {color, 12});
  nvn_call("nvnPolygonStateSetDefaults", {polygon});
  nvn_call("nvnPolygonStateSetCullFace", {polygon, 2});
  nvn_call("nvnPolygonStateSetFrontFace", {polygon, 1});
  nvn_call("nvnPolygonStateSetPolygonOffsetEnables", {polygon, 4});
  nvn_call("nvnChannelMaskStateSetDefaults", {masks});
  nvn_call("nvnChannelMaskStateSetChannelMask", {masks, 1, 1, 0, 1, 0});
  nvn_call("nvnDepthStencilStateSetDefaults", {depth});
  nvn_call("nvnDepthStencilStateSetDepthTestEnable", {depth, 1});
  nvn_call("nvnDepthStencilStateSetDepthFunc", {depth, 4});
  nvn_call("nvnDepthStencilStateSetStencilTestEnable", {depth, 1});
  nvn_call("nvnDepthStencilStateSetStencilFunc", {depth, 1, 5});
  // Face 1 sets the front stencil func and face 2 sets the back one, which is why the expected
  // funcs are 5 and 6.
  nvn_call("nvnDepthStencilStateSetStencilFunc", {depth, 2, 6});
  // The operations for each face come in the order fail, depth-fail, pass, so front becomes 1, 2,
  // 3 and back becomes 4, 5, 6.
  nvn_call("nvnDepthStencilStateSetStencilOp", {depth, 1, 1, 2, 3});
  nvn_call("nvnDepthStencilStateSetStencilOp", {depth, 2, 4, 5, 6});

  nvn_call("nvnCommandBufferBindBlendState", {cb, blend});
  nvn_call("nvnCommandBufferBindColorState", {cb, color});
  nvn_call("nvnCommandBufferBindPolygonState", {cb, polygon});
  nvn_call("nvnCommandBufferBindChannelMaskState", {cb, masks});
  nvn_call("nvnCommandBufferBindDepthStencilState", {cb, depth});
  auto list = end();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->commands.size(), 5u);
  const auto& c = list->commands;
  EXPECT_EQ(c[0].op, nvn::Cmd::Blend);
  auto b = payload_as<nvn::BlendTarget>(*list, c[0]);
  EXPECT_EQ((std::vector<u32>{b.target, b.src_color, b.dst_color, b.src_alpha, b.dst_alpha, b.color_equation,
                              b.alpha_equation}),
            (std::vector<u32>{3, 6, 7, 8, 9, 4, 5}));
  EXPECT_EQ(c[1].op, nvn::Cmd::ColorState);
  auto col = payload_as<nvn::ColorStateInfo>(*list, c[1]);
  EXPECT_EQ(std::vector<u8>(col.blend_enable, col.blend_enable + 8), (std::vector<u8>{0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(col.alpha_test, 5u);
  EXPECT_EQ(col.logic_op, 12u);
  auto p = payload_as<nvn::PolygonInfo>(*list, c[2]);
  // polygon_mode comes out as 2 even though no setter touched it, so it is the value SetDefaults
  // leaves.
  EXPECT_EQ((std::vector<u32>{p.cull_face, p.front_face, p.polygon_mode, p.offset_enables}),
            (std::vector<u32>{2, 1, 2, 4}));
  EXPECT_EQ(c[3].op, nvn::Cmd::ChannelMask);
  // Target 1 was given channels 1, 0, 1, 0, so its mask is bits 0 and 2, that is 0x5; every other
  // target keeps the default 0xF.
  EXPECT_EQ(list->payloads[c[3].payload], (std::vector<u8>{0xF, 0x5, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF}));
  auto d = payload_as<nvn::DepthStencilInfo>(*list, c[4]);
  EXPECT_EQ(d.depth_test, 1);
  EXPECT_EQ(d.depth_write, 0);
  EXPECT_EQ(d.depth_func, 4u);
  EXPECT_EQ(d.stencil_test, 1);
  EXPECT_EQ((std::vector<u32>{d.stencil_func_front, d.stencil_func_back, d.fail_front, d.fail_back, d.depth_fail_front,
                              d.depth_fail_back, d.pass_front, d.pass_back}),
            (std::vector<u32>{5, 6, 1, 4, 2, 5, 3, 6}));
  // State binds carry their data in the payload alone, leaving n and a[0] zero.
  for (const nvn::Cmd& cmd : c) {
    EXPECT_EQ(cmd.n, 0u);
    EXPECT_EQ(cmd.a[0], 0u);
  }
}

// Attribute states lie 4 bytes apart and stream states 8 bytes apart, and each element gets values
// derived from its index k.
TEST_F(StateBinds, VertexStatesCapAt32AndCountZeroNamesNoPayload) {
  u64 attribs = nvn_test::guest_block(4 * 40), streams = nvn_test::guest_block(8 * 40);
  for (u64 k = 0; k < 40; ++k) {
    nvn_call("nvnVertexAttribStateSetDefaults", {attribs + 4 * k});
    nvn_call("nvnVertexAttribStateSetFormat", {attribs + 4 * k, 30 + k, 4 * k});
    nvn_call("nvnVertexAttribStateSetStreamIndex", {attribs + 4 * k, k & 3});
    nvn_call("nvnVertexStreamStateSetDefaults", {streams + 8 * k});
    nvn_call("nvnVertexStreamStateSetStride", {streams + 8 * k, 16 + k});
    nvn_call("nvnVertexStreamStateSetDivisor", {streams + 8 * k, k});
  }
  // A payload first, so a wrong index 0 would name it.
  nvn_call("nvnCommandBufferBindVertexAttribState", {cb, 40, attribs});
  // Stream 0 has stride 16 and divisor 0, and stream 1 has stride 17 and divisor 1; these four u32
  // words are the expected 16-byte payload.
  nvn_call("nvnCommandBufferBindVertexStreamState", {cb, 2, streams});
  nvn_call("nvnCommandBufferBindVertexAttribState", {cb, 0, attribs});
  nvn_call("nvnCommandBufferBindVertexStreamState", {cb, 0, streams});
  nvn_call("nvnCommandBufferBindVertexAttribState", {cb, 3, 0});  // a null array binds none
  auto list = end();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->commands.size(), 5u);
  const auto& c = list->commands;
  // Forty attributes are capped at 32, so the last kept one is k = 31: format 30+31 = 61, offset
  // 4*31 = 124, stream 31 & 3 = 3.
  EXPECT_EQ(c[0].n, 32u);
  ASSERT_EQ(list->payloads[c[0].payload].size(), 32 * sizeof(nvn::VertexAttrib));
  nvn::VertexAttrib last;
  std::memcpy(&last, list->payloads[c[0].payload].data() + 31 * sizeof last, sizeof last);
  EXPECT_EQ(last.format, 61u);
  EXPECT_EQ(last.offset, 124u);
  EXPECT_EQ(last.stream, 3u);
  EXPECT_EQ(c[1].n, 2u);
  std::vector<u8> want(16);
  u32 words[4] = {16, 0, 17, 1};
  std::memcpy(want.data(), words, 16);
  EXPECT_EQ(list->payloads[c[1].payload], want);
  for (int k = 2; k < 5; ++k) {
    EXPECT_EQ(c[k].n, 0u);
    EXPECT_EQ(c[k].payload, nvn::kNoPayload);
  }
  // Only the two binds with a non-zero count and a non-null array add payloads.
  EXPECT_EQ(list->payloads.size(), 2u);
}

// Run also against a driver without the alpha-to-coverage getter (its own CTest entry).
TEST_F(StateBinds, MultisampleRecordsAlphaToCoverageWhenTheDriverTells) {
  u64 state = nvn_test::guest_block(64);
  nvn_call("nvnMultisampleStateSetDefaults", {state});
  nvn_call("nvnMultisampleStateSetAlphaToCoverageEnable", {state, 3});
  nvn_call("nvnCommandBufferBindMultisampleState", {cb, state});
  nvn_call("nvnCommandBufferBindMultisampleState", {cb, 0});
  auto list = end();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->commands.size(), 2u);
  // Without the driver's getter the alpha-to-coverage setting cannot be read back, so n stays 0.
  bool getter = !nx::plat::env("NX_TEST_DRIVER_NO_COVERAGE");
  // The enable value 3 is expected to record as 1 when the getter is present.
  EXPECT_EQ(list->commands[0].n, getter ? 1u : 0u);
  EXPECT_EQ(list->commands[1].n, 0u);
  for (const nvn::Cmd& c : list->commands) EXPECT_EQ(c.op, nvn::Cmd::Multisample);
}

TEST_F(StateBinds, DrawsBindsAndUpdates) {
  // The global draw counter is read first because other tests also add to it.
  u64 before = nvn::recorded_draws();
  // Colour and data lie in guest memory, where the recorders read them.
  const float rgba[4] = {1, 2, 3, 4};
  const u64 colour = nvn_test::guest_block(sizeof rgba);
  std::memcpy(reinterpret_cast<void*>(colour), rgba, sizeof rgba);
  std::vector<u8> data(32);
  for (size_t k = 0; k < data.size(); ++k) data[k] = u8(k + 1);
  const u64 bytes = nvn_test::guest_block(data.size());
  std::memcpy(reinterpret_cast<void*>(bytes), data.data(), data.size());
  struct Case {
    const char* name;
    std::vector<u64> args;
    u8 op;
    u32 n, mask;
    std::vector<u64> a;
    std::vector<int> i;
    std::vector<float> f;
  };
  // Non-instanced draws expect 0 and 1 in i[2] and i[3], where the instanced forms record their
  // last two arguments; element draws place the index type in mask and the base vertex in i[1].
  std::vector<Case> cases = {
      {"nvnCommandBufferBindProgram", {0x5000, 0x1F}, 7, 0, 0x1F, {0x5000}, {}, {}},
      {"nvnCommandBufferBindUniformBuffer", {1, 4, 0x100000000, 256}, 8, 0, 0, {0x100000000, 256}, {1, 4}, {}},
      {"nvnCommandBufferBindStorageBuffer", {4, 2, 0x100000100, 64}, 9, 0, 0, {0x100000100, 64}, {4, 2}, {}},
      {"nvnCommandBufferBindTexture", {2, 7, 0xABCD00001234}, 10, 0, 0, {0xABCD00001234}, {2, 7}, {}},
      {"nvnCommandBufferBindVertexBuffer", {3, 0x100000200, 96}, 11, 0, 0, {0x100000200, 96}, {3}, {}},
      {"nvnCommandBufferSetTexturePool", {0x6000}, 21, 0, 0, {0x6000}, {}, {}},
      {"nvnCommandBufferSetSamplerPool", {0x7000}, 22, 0, 0, {0x7000}, {}, {}},
      {"nvnCommandBufferSetBlendColor", {colour}, 19, 0, 0, {}, {}, {1, 2, 3, 4}},
      {"nvnCommandBufferSetBlendColor", {0}, 19, 0, 0, {}, {}, {}},
      {"nvnCommandBufferDrawArrays", {4, 10, 30}, 23, 4, 0, {}, {10, 30, 0, 1}, {}},
      {"nvnCommandBufferDrawArraysInstanced", {5, 1, 3, 2, 9}, 23, 5, 0, {}, {1, 3, 2, 9}, {}},
      {"nvnCommandBufferDrawElements", {4, 2, 36, 0x100000300}, 24, 4, 2, {0x100000300}, {36, 0, 0, 1}, {}},
      {"nvnCommandBufferDrawElementsBaseVertex", {4, 1, 6, 0x100000300, 5}, 24, 4, 1, {0x100000300}, {6, 5, 0, 1}, {}},
      {"nvnCommandBufferDrawElementsInstanced",
       {4, 1, 6, 0x100000300, 5, 2, 8},
       24,
       4,
       1,
       {0x100000300},
       {6, 5, 2, 8},
       {}},
      {"nvnCommandBufferReportCounter", {12, 0x100000400}, 25, 12, 0, {0x100000400}, {}, {}},
      {"nvnCommandBufferUpdateUniformBuffer", {0x100000000, 256, 16, 32, bytes}, 20, 0, 0, {0x100000000, 256, 16}, {}, {}},
  };
  for (const Case& k : cases) {
    std::vector<u64> args{cb};
    args.insert(args.end(), k.args.begin(), k.args.end());
    nx::CPU cpu = nvn_test::fresh_cpu();
    // With the command buffer included, DrawElementsInstanced needs eight registers, one more than
    // the dispatcher can take.
    if (args.size() > 7) {
      // Past the game's seven-argument call routine: straight to the entry point.
      for (size_t r = 0; r < args.size(); ++r) cpu.x[r] = args[r];
      nx::hle_lookup(k.name)(cpu);
      continue;
    }
    // Zero-pads to seven arguments so that stale registers from fresh_cpu never reach the entry
    // point.
    args.resize(7);
    cpu.x[0] = reinterpret_cast<u64>(k.name);
    for (int r = 0; r < 7; ++r) cpu.x[r + 1] = args[r];
    nx::call(cpu, nvn_test::main_symbol("nvn_call"));
  }
  // Barrier adds no command, which the size check against the case count relies on.
  nvn_call("nvnCommandBufferBarrier", {cb, 0xFF});
  auto list = end();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->commands.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& want = cases[k];
    const nvn::Cmd& got = list->commands[k];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.op, want.op);
    EXPECT_EQ(got.n, want.n);
    EXPECT_EQ(got.mask, want.mask);
    for (int j = 0; j < 9; ++j) EXPECT_EQ(got.a[j], j < int(want.a.size()) ? want.a[j] : 0) << j;
    for (int j = 0; j < 4; ++j) EXPECT_EQ(got.i[j], j < int(want.i.size()) ? want.i[j] : 0) << j;
    for (int j = 0; j < 4; ++j) EXPECT_EQ(got.f[j], j < int(want.f.size()) ? want.f[j] : 0.f) << j;
  }
  // The last case is the uniform update, and its payload must be the 32 bytes copied from guest
  // memory.
  EXPECT_EQ(list->payloads.at(list->commands.back().payload), data);
  // Five of the cases are draws: DrawArrays, DrawArraysInstanced and the three element draws.
  EXPECT_EQ(nvn::recorded_draws(), before + 5);
}

// Each rejected update records no command and no payload; only the final empty update, which ends
// exactly at the buffer's size, records one.
TEST_F(StateBinds, UniformUpdatesThatCannotFitRecordNothing) {
  std::vector<u8> data(16, 7);
  u64 bytes = reinterpret_cast<u64>(data.data());
  const u64 buffer = 0x100000000;
  nvn_call("nvnCommandBufferUpdateUniformBuffer", {cb, buffer, 1ull << 41, 0, 1ull << 40, bytes});  // 2^40 bytes
  // 250 + 16 = 266 passes the 256-byte buffer size.
  nvn_call("nvnCommandBufferUpdateUniformBuffer", {cb, buffer, 256, 250, 16, bytes});        // runs past the end
  // ~0 - 4 + 16 overflows u64 and wraps to a small number, so the end check must not rely on the
  // sum alone.
  nvn_call("nvnCommandBufferUpdateUniformBuffer", {cb, buffer, 256, ~0ull - 4, 16, bytes});  // offset wraps
  nvn_call("nvnCommandBufferUpdateUniformBuffer", {cb, buffer, 256, 0, 16, 0});              // no data
  nvn_call("nvnCommandBufferUpdateUniformBuffer", {cb, buffer, 1 << 20, 0, 65537, bytes});   // above 64 KiB
  nvn_call("nvnCommandBufferUpdateUniformBuffer", {cb, buffer, 256, 256, 0, bytes});         // empty keeps its payload
  auto list = end();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->commands.size(), 1u);
  EXPECT_EQ(list->commands[0].a[2], 256u);
  ASSERT_EQ(list->payloads.size(), 1u);
  EXPECT_TRUE(list->payloads[0].empty());
}

TEST(Timestamps, CounterDataAndNow) {
  nvn_test::load_game();
  const u64 words[2] = {1, 123456789};
  const u64 data = nvn_test::guest_block(sizeof words);
  std::memcpy(reinterpret_cast<void*>(data), words, sizeof words);
  // The timestamp is read from the second u64 of the counter data, and a null pointer gives 0.
  EXPECT_EQ(nvn_call("nvnDeviceGetTimestampInNanoseconds", {0, data}), 123456789u);
  EXPECT_EQ(nvn_call("nvnDeviceGetTimestampInNanoseconds", {0, 0}), 0u);
  u64 a = nvn_call("nvnDeviceGetCurrentTimestampInNanoseconds", {0});
  u64 b = nvn_call("nvnDeviceGetCurrentTimestampInNanoseconds", {0});
  EXPECT_GT(a, 0u);
  // Two reads of the current time must not go backwards.
  EXPECT_GE(b, a);
}

}  // namespace

namespace {

// Counts every occurrence of prefix anywhere in text, overlapping ones included, because each
// search restarts one byte past the previous match.
size_t count_lines(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++n;
  return n;
}

// Run with NX_NVN_STATES=1 (its own CTest entry).
TEST_F(StateBinds, StateLogNamesEachDistinctRecordOnceUpTo200) {
  if (!nx::plat::env("NX_NVN_STATES")) GTEST_SKIP() << "needs NX_NVN_STATES";
  u64 blend = nvn_test::guest_block(64), depth = nvn_test::guest_block(64);
  nvn_call("nvnBlendStateSetDefaults", {blend});
  nvn_call("nvnBlendStateSetBlendTarget", {blend, 2});
  nvn_call("nvnDepthStencilStateSetDefaults", {depth});
  testing::internal::CaptureStderr();
  nvn_call("nvnCommandBufferBindBlendState", {cb, blend});
  // The second bind of the same blend state must not log again, because only distinct records are
  // named.
  nvn_call("nvnCommandBufferBindBlendState", {cb, blend});
  // Each iteration changes the depth func from 100 upward, so all 201 records are distinct and
  // only the 200-line cap stops the log.
  for (u64 k = 0; k < 201; ++k) {
    nvn_call("nvnDepthStencilStateSetDepthFunc", {depth, 100 + k});
    nvn_call("nvnCommandBufferBindDepthStencilState", {cb, depth});
  }
  // Rebinding the last state is a duplicate and logs nothing, but it is still recorded as a
  // command.
  nvn_call("nvnCommandBufferBindDepthStencilState", {cb, depth});
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(out, "nvn state blend: 2 2 1 2 1 1 1"), 1u) << out.substr(0, 400);
  EXPECT_EQ(count_lines(out, "nvn state depth:"), 200u);
  EXPECT_EQ(count_lines(out, "nvn state depth: 0 12c "), 0u);  // the 201st (func 300)
  auto list = end();
  ASSERT_TRUE(list);
  // Logging never suppresses recording: 2 blend binds, 201 depth binds and 1 repeat.
  EXPECT_EQ(list->commands.size(), 2u + 201u + 1u);
}

// Run with and without NX_CMD_REGION_OLD: command memory of a known pool starts at its
// GPU address, or with the switch at the pool object's guest address.
TEST_F(StateBinds, CommandMemoryOfAKnownPoolStartsAtItsGpuAddress) {
  u64 memory = nvn_test::guest_block(0x20000), builder = nvn_test::guest_block(64),
      pool = nvn_test::guest_block(64);
  // Rounds up to a 64 KiB boundary; the 0x20000-byte block leaves room for the 0x10000 bytes of
  // pool storage after rounding.
  memory = (memory + 0xFFFF) & ~0xFFFFull;
  nvn_call("nvnMemoryPoolBuilderSetDefaults", {builder});
  nvn_call("nvnMemoryPoolBuilderSetStorage", {builder, memory, 0x10000});
  ASSERT_EQ(nvn_call("nvnMemoryPoolInitialize", {pool, builder}), 1u);
  nvn::MemoryPool* p = nvn::get<nvn::MemoryPool>(pool);
  ASSERT_TRUE(p && p->gpu);
  nvn_call("nvnCommandBufferAddCommandMemory", {cb, pool, 0x100, 0x1000});
  u64 handle = nvn_call("nvnCommandBufferEndRecording", {cb});
  bool old = nx::plat::env("NX_CMD_REGION_OLD").has_value();
  // Releasing memory at the address that does not match the region keeps the list alive.
  nvn::command_memory_released(old ? p->gpu : pool, 0x10000);
  EXPECT_TRUE(nvn::command_list(handle));
  // Releasing at the matching address drops the list, so command_list no longer finds its handle.
  nvn::command_memory_released(old ? pool : p->gpu, 0x10000);
  EXPECT_FALSE(nvn::command_list(handle));
}

}  // namespace

namespace {

// The game's "nvn_record_lists" fills both buffers and hands back the main list's handle in x0 and
// the second list's handle in x1.
TEST_F(StateBinds, GameRecordsEveryFamilyAndCallsItsSecondList) {
  u64 other = nvn_test::guest_block(256), mem = nvn_test::guest_block(1024);
  ASSERT_EQ(nvn_call("nvnCommandBufferInitialize", {other, 0}), 1u);
  nx::CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = cb;
  cpu.x[1] = other;
  cpu.x[2] = mem;
  nx::call(cpu, nvn_test::main_symbol("nvn_record_lists"));
  u64 handle = cpu.x[0], called = cpu.x[1];
  auto list = nvn::command_list(handle);
  auto second = nvn::command_list(called);
  ASSERT_TRUE(list && second);
  ASSERT_EQ(second->commands.size(), 1u);
  EXPECT_EQ(second->commands[0].op, nvn::Cmd::DrawArrays);
  std::vector<int> ops;
  for (const nvn::Cmd& c : list->commands) ops.push_back(c.op);
  EXPECT_EQ(ops, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                   23, 24, 25, 26, 27, 29, 30, 10, 8, 38}));
  // The command at index 5 must name the second list by its handle.
  EXPECT_EQ(list->commands[5].a[0], called);
  EXPECT_EQ(list->commands[2].f[0], 1.0f);
  EXPECT_EQ(list->commands[6].f[1], 1.0f);
  // The last command follows the same getter rule as the multisample test.
  EXPECT_EQ(list->commands.back().n, nx::plat::env("NX_TEST_DRIVER_NO_COVERAGE") ? 0u : 1u);
  nvn::VertexAttrib attrib;
  // The attribute bind at index 12 binds a single attribute.
  ASSERT_EQ(list->payloads[list->commands[12].payload].size(), sizeof attrib);
  std::memcpy(&attrib, list->payloads[list->commands[12].payload].data(), sizeof attrib);
  EXPECT_EQ(attrib.format, 44u);
  EXPECT_EQ(attrib.offset, 12u);
  EXPECT_EQ(list->payloads[list->commands[20].payload], std::vector<u8>(16, 0xAB));
}

}  // namespace

namespace {

// The second texture entry is not known to the front end and the second view is null, but the
// entry is still recorded by address and its view bytes stay zero.
TEST_F(StateBinds, RenderTargetsRecordTheirViewsAndBecomeRenderTargets) {
  u64 colour = nvn_test::guest_block(256), depth_texture = nvn_test::guest_block(256);
  nvn::make<nvn::Texture>(colour);
  nvn::make<nvn::Texture>(depth_texture);
  u64 view = nvn_test::guest_block(64), depth_view = nvn_test::guest_block(64);
  nvn_call("nvnTextureViewSetDefaults", {view});
  nvn_call("nvnTextureViewSetLevels", {view, 2, 1});
  nvn_call("nvnTextureViewSetLayers", {view, 3, 1});
  nvn_call("nvnTextureViewSetFormat", {view, 37});
  nvn_call("nvnTextureViewSetDefaults", {depth_view});
  nvn_call("nvnTextureViewSetLayers", {depth_view, 5, 1});
  u64 textures = nvn_test::guest_block(16), views = nvn_test::guest_block(16);
  reinterpret_cast<u64*>(textures)[0] = colour;
  reinterpret_cast<u64*>(textures)[1] = 0x9990;  // not a texture the front end knows
  reinterpret_cast<u64*>(views)[0] = view;
  reinterpret_cast<u64*>(views)[1] = 0;
  nvn_call("nvnCommandBufferSetRenderTargets", {cb, 2, textures, views, depth_texture, depth_view});
  auto list = end();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->commands.size(), 1u);
  const nvn::Cmd& c = list->commands[0];
  EXPECT_EQ(c.n, 2u);
  EXPECT_EQ(c.a[0], colour);
  EXPECT_EQ(c.a[1], 0x9990u);
  EXPECT_EQ(c.a[8], depth_texture);
  std::vector<u8> want(46, 0);
  want[0] = 2;                      // colour 0 base level
  want[10] = 3, want[10 + 16] = 5;  // base layers of colour 0 and depth
  want[28] = 37;                    // colour 0 format
  EXPECT_EQ(list->payloads.at(c.payload), want);
  // Only textures the front end knows are marked as render targets, and binding once marks each of
  // them with 1.
  EXPECT_EQ(nvn::get<nvn::Texture>(colour)->render_target.load(), 1);
  EXPECT_EQ(nvn::get<nvn::Texture>(depth_texture)->render_target.load(), 1);
}

}  // namespace

namespace {

// Run with NX_TERRAIN_BIND_TRACE naming a file (its own CTest entry): terrain-sized binds
// are traced while the file exists, at most 8 per recorder, and recorded in every case.
TEST_F(StateBinds, TerrainBindsAreTracedWhileTheFileExists) {
  std::optional<std::string> path = nx::plat::env("NX_TERRAIN_BIND_TRACE");
  if (!path) GTEST_SKIP() << "needs NX_TERRAIN_BIND_TRACE";
  std::remove(path->c_str());
  // This range array is marked as guest memory because the plural bind reads its ranges from
  // there.
  u64 ranges[2] = {0x100000000, 57408};
  nx::vm_set(reinterpret_cast<u64>(ranges), sizeof ranges, nx::kMemNormal, nx::kPermR | nx::kPermW);
  testing::internal::CaptureStderr();
  // This bind comes before the file exists, so it is recorded but not traced.
  nvn_call("nvnCommandBufferBindUniformBuffer", {cb, 0, 4, 0x100000000, 57408});
  std::FILE* file = std::fopen(path->c_str(), "w");
  ASSERT_TRUE(file);
  std::fclose(file);
  // Ten binds from each recorder while the file exists, but the trace stops at 8 for each.
  for (int k = 0; k < 10; ++k) {
    nvn_call("nvnCommandBufferBindUniformBuffer", {cb, 0, 4, 0x100000000, 57408});
    nvn_call("nvnCommandBufferBindUniformBuffers", {cb, 0, 4, 1, reinterpret_cast<u64>(ranges)});
  }
  // Slot 5 is not traced, yet it is still recorded as a command.
  nvn_call("nvnCommandBufferBindUniformBuffer", {cb, 0, 5, 0x100000000, 57408});  // another slot
  std::string out = testing::internal::GetCapturedStderr();
  std::remove(path->c_str());
  EXPECT_EQ(count_lines(out, "terrain bind single: address=100000000 size=57408 lr="), 8u);
  EXPECT_EQ(count_lines(out, "terrain bind plural: address=100000000 size=57408 lr="), 8u);
  auto list = end();
  ASSERT_TRUE(list);
  // 1 bind before the file, plus 10 from each recorder, plus 1 on slot 5, gives 22.
  EXPECT_EQ(list->commands.size(), 22u);
}

}  // namespace
