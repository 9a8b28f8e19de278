// The pass, skinning, NaN and compute traces, each switch in an entry of its own: pass
// events through the real submit path and the cap, bone rows of c8 and reads that stop
// where guest memory ends, suspicious floats in write-backs with their writer, and one
// description per compute shader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "nvn/diag/traces.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "runtime/log.h"
#include "tests/replay/guest_pools.h"
#include "tests/replay/pass_fixture.h"
#include "tests/replay/uw_fixture.h"
#include "tests/support/guest_objects.h"
#include "tests/support/vk_validation.h"

namespace nx::test {
namespace {

using nvn::replay::g_state;

// NVN vertex formats: R8_UINT, R8G8B8A8_UINT, R8G8B8A8_UNORM, R32G32B32_FLOAT.
constexpr u32 kR8ui = 3, kRgba8ui = 39, kRgba8 = 37, kRgb32f = 34;
// Guest memory ending 64 KiB in, under a pool: its last bytes are where reads must stop.
constexpr u64 kRegion = 0x7fb0000000, kRegionSize = 0x10000;

// The log written since the last call.
class LogSince {
 public:
  LogSince() {
    nx::log("test: trace");
    at_ = run_log().size();
  }
  std::string take() {
    const std::string all = run_log();
    std::string out = all.substr(at_);
    at_ = all.size();
    return out;
  }

 private:
  size_t at_ = 0;
};

TEST(TraceLayout, IntegerVertexFormatsAndFloatRows) {
  const struct {
    u32 format, bytes, components;
  } cases[] = {{kR8ui, 1, 1}, {kRgba8ui, 1, 4}, {kRgba8, 0, 0}, {kRgb32f, 0, 0}, {104, 4, 4}, {500, 0, 0}};
  for (const auto& c : cases) {
    const nvn::replay::IntLayout l = nvn::replay::int_layout(c.format);
    EXPECT_EQ(l.bytes, c.bytes) << c.format;
    EXPECT_EQ(l.components, c.components) << c.format;
  }
  const float row[4] = {1.5f, -2, 1e10f, 0.125f};
  EXPECT_EQ(nvn::replay::floats(reinterpret_cast<const u8*>(row)), "1.5 -2 1e+10 0.125");
}

// A guest pool over the region; its bytes are the test's to fill.
u64 region_gpu() {
  static u64 gpu = 0;
  if (!gpu) gpu = pool_at(0x67300000, reinterpret_cast<u64>(region_end(kRegion, kRegionSize)), kRegionSize).gpu;
  return gpu;
}
u8* region(u64 offset) { return reinterpret_cast<u8*>(kRegion + offset); }

class SkinTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_ = region_gpu();
    std::memset(region(0), 0, kRegionSize);
    for (auto& stage : g_state.uniform)
      for (auto& r : stage) r = {};
    for (auto& v : g_state.vertex) v = {};
    // Location 0: positions; location 1: four 8-bit bone indices, both in stream 0.
    g_state.attribs = {{kRgb32f, 0, 0}, {kRgba8ui, 12, 0}};
    g_state.streams = {{16, 0}};
    vs_.key = "5c1a000000000001";
    vs_.stage = nvn::kStageVertex;
    for (s32 loc : {0, 1}) {
      nvn::ShaderIo io;
      io.location = loc;
      vs_.reflection.inputs.push_back(io);
    }
  }
  // Vertices at offset 0x100 with these bone indices; two bones in c8.
  void vertices(const std::vector<std::array<u8, 4>>& bones) {
    for (size_t v = 0; v < bones.size(); ++v) std::memcpy(region(0x100 + 16 * v + 12), bones[v].data(), 4);
    g_state.vertex[0] = {gpu_ + 0x100, 16 * bones.size()};
    float c8[24];
    for (int k = 0; k < 24; ++k) c8[k] = float(k);
    std::memcpy(region(0x2000), c8, sizeof c8);
    g_state.uniform[0][5] = {gpu_ + 0x2000, sizeof c8};
  }
  static nvn::Cmd elements(u64 address, u32 count, s32 base) {
    nvn::Cmd c;
    c.op = nvn::Cmd::DrawElements;
    c.mask = 1;  // 16-bit indices
    c.a[0] = address;
    c.i[0] = s32(count);
    c.i[1] = base;
    c.i[3] = 1;
    return c;
  }
  // One vertex drawn by DrawArrays.
  static nvn::Cmd one_vertex() {
    nvn::Cmd c;
    c.op = nvn::Cmd::DrawArrays;
    c.i[1] = 1;
    c.i[3] = 1;
    return c;
  }
  // Makes `other` another vertex shader with the skinned inputs, under `key`.
  void like_vs(nvn::ShaderInfo& other, const char* key) const {
    other.key = key;
    other.reflection.inputs = vs_.reflection.inputs;
  }
  nvn::ShaderInfo vs_;
  u64 gpu_ = 0;
};

// NX_TRACE_SKIN=1.
TEST_F(SkinTrace, BoneRowsOfC8AndBonesPastIt) {
  vertices({{0, 1, 0, 0}, {1, 5, 0, 0}, {1, 0, 0, 0}});
  const u16 indices[4] = {0, 1, 2, 3};  // vertex 3 is past the buffer
  std::memcpy(region(0x3000), indices, sizeof indices);
  LogSince log;
  nvn::replay::trace_skin(true, elements(gpu_ + 0x3000, 4, 0), &vs_, nullptr);
  const std::string out = log.take();
  EXPECT_NE(out.find("skin: vs 5c1a000000000001 fs - indexed count 4 base 0 first 0 x1"), std::string::npos) << out;
  EXPECT_NE(out.find("skin:  inputs (loc:format/stream+offset/stride) 0:22/s0+0/16 1:27/s0+12/16"), std::string::npos)
      << out;
  EXPECT_NE(out.find("skin:   bone 1: 12 13 14 15 | 16 17 18 19 | 20 21 22 23"), std::string::npos) << out;
  EXPECT_NE(out.find("skin:   bone 5: past c8 (96 bytes)"), std::string::npos) << out;
  EXPECT_NE(out.find("skin:   used bone 0: 0 1 2 3 |"), std::string::npos) << out;
  EXPECT_NE(out.find("skin:  max bone index 5 (c8 needs 288 bytes, bound 96); 1 vertices outside their buffer"),
            std::string::npos)
      << out;
}

// Index + base vertex in 64-bit signed arithmetic: a negative vertex is outside, and an
// index of 2^32 - 1 plus 1 does not wrap back into the buffer.
TEST_F(SkinTrace, NegativeAndWrappedVerticesAreOutside) {
  vertices({{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}});
  const u32 indices[3] = {0, 0xffffffff, 1};
  std::memcpy(region(0x3000), indices, sizeof indices);
  const struct {
    s32 base;
    u32 outside;
  } cases[] = {{0, 1}, {1, 1}, {-1, 2}};
  for (const auto& c : cases) {
    nvn::Cmd cmd = elements(gpu_ + 0x3000, 3, c.base);
    cmd.mask = 2;  // 32-bit indices
    LogSince log;
    nvn::replay::trace_skin(true, cmd, &vs_, nullptr);
    const std::string out = log.take();
    EXPECT_NE(out.find("; " + std::to_string(c.outside) + " vertices outside"), std::string::npos)
        << c.base << out;
  }
}

// Index data for 1000 elements of which the last 4 bytes of guest memory hold two, and a
// vertex buffer bound across the end: no fault, the rest left out.
TEST_F(SkinTrace, ReadsStopAtTheEndOfGuestMemory) {
  const u16 indices[2] = {0, 0};
  std::memcpy(region(kRegionSize - 4), indices, 4);
  vertices({{1, 0, 0, 0}});
  g_state.vertex[0] = {gpu_ + kRegionSize - 16, 0x100000};
  std::memcpy(region(kRegionSize - 4), indices, 4);  // also vertex 0's bone bytes
  g_state.uniform[0][5] = {gpu_ + kRegionSize - 48, 0x100000};
  LogSince log;
  nvn::replay::trace_skin(true, elements(gpu_ + kRegionSize - 4, 1000, 0), &vs_, nullptr);
  const std::string out = log.take();
  EXPECT_NE(out.find("skin:  max bone index 0 (c8 needs 48 bytes, bound 1048576); 0 vertices outside"),
            std::string::npos)
      << out;
  EXPECT_EQ(count_of(out, "skin:  vertex 0:"), 2u) << out;
}

// Without a key list each vertex shader is traced three times at most.
TEST_F(SkinTrace, ThreeDrawsPerVertexShader) {
  vertices({{0, 0, 0, 0}});
  nvn::ShaderInfo other;
  like_vs(other, "0123456789abcdef");
  const nvn::Cmd arrays = one_vertex();
  LogSince log;
  for (int k = 0; k < 5; ++k) nvn::replay::trace_skin(false, arrays, &other, nullptr);
  EXPECT_EQ(count_of(log.take(), "skin: vs 0123456789abcdef"), 3u);
  // A shader without integer inputs is not skinned.
  g_state.attribs[1].format = kRgba8;
  nvn::ShaderInfo plain;
  like_vs(plain, "fedcba9876543210");
  nvn::replay::trace_skin(false, arrays, &plain, nullptr);
  EXPECT_EQ(count_of(log.take(), "skin: vs"), 0u);
}

// NX_TRACE_SKIN=<a key list>: only the listed shaders, each as often as it draws.
TEST_F(SkinTrace, OnlyTheListedShaders) {
  vertices({{0, 0, 0, 0}});
  nvn::ShaderInfo listed;
  like_vs(listed, "1111222233334444");
  const nvn::Cmd arrays = one_vertex();
  LogSince log;
  for (int k = 0; k < 70; ++k) {
    nvn::replay::trace_skin(false, arrays, &vs_, nullptr);
    nvn::replay::trace_skin(false, arrays, &listed, nullptr);
  }
  const std::string out = log.take();
  EXPECT_EQ(count_of(out, "skin: vs 1111222233334444"), 60u);
  EXPECT_EQ(count_of(out, "skin: vs 5c1a"), 0u);
}

// NX_TRACE_NAN=1 (the compute description has no switch and runs in it too).
TEST(NanTrace, SuspiciousFloatsAndTheirWriter) {
  const u64 gpu = region_gpu();
  nvn::ShaderInfo cs;
  cs.key = "cafe000000000001";
  cs.stage = nvn::kStageCompute;
  g_state.storage[5][2] = {gpu + 0x4000, 64};
  nvn::replay::trace_nan_dispatch(&cs);
  g_state.storage[5][2] = {};
  const float values[6] = {1.0f, std::ldexp(1.0f, 39), std::ldexp(1.0f, 40), INFINITY, NAN, -std::ldexp(1.0f, 41)};
  LogSince log;
  nvn::replay::trace_nan_write_back(reinterpret_cast<const u8*>(values), region(0x4000), sizeof values);
  nvn::replay::trace_nan_write_back(reinterpret_cast<const u8*>(values + 3), region(0x4000), 3);
  // A destination the writer's buffer starts after: no name.
  nvn::replay::trace_nan_write_back(reinterpret_cast<const u8*>(values), region(0x4004), 12);
  nvn::replay::trace_nan_write_back(reinterpret_cast<const u8*>(values), region(0x5000), 8);
  const std::string out = log.take();
  EXPECT_NE(out.find("(24 bytes): 4 suspicious floats, first at word 2 = 53800000, cs cafe000000000001"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("(12 bytes): 1 suspicious floats, first at word 2 = 53800000, cs \n"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "nan: "), 2u) << "3 bytes are passed over; 1 and 2^39 are not suspicious: " << out;
}

TEST(ComputeTrace, EachShaderIsDescribedOnItsFirstDispatch) {
  nvn::ShaderInfo cs;
  cs.key = "c0c0000000000002";
  cs.local_size[0] = 64;
  nvn::DescriptorBinding out;
  out.set = 1;
  out.name = "results";
  out.source = nvn::kSourceStorageBuffer;
  out.slot = 3;
  nvn::DescriptorBinding params;
  params.set = 0;
  params.name = "params";
  params.source = nvn::kSourceUniformBlock;
  params.slot = 20;  // past the 18 slots: shown as zero
  cs.reflection.bindings = {out, params};
  g_state.storage[5][3] = {0x123400, 0x80};
  LogSince log;
  nvn::replay::trace_compute_once(&cs, 4, 2, 1);
  nvn::replay::trace_compute_once(&cs, 4, 2, 1);
  const std::string text = log.take();
  EXPECT_EQ(count_of(text, "nvn: compute c0c0000000000002 groups 4x2x1 local 64x1x1: results(s1) params(s0)\n"), 1u)
      << text;
  EXPECT_NE(text.find("  results: storage buffer 3 -> 123400+80\n  params: uniform block 20 -> 0+0\n"),
            std::string::npos)
      << text;
  g_state.storage[5][3] = {};
}

// NX_TRACE_PASSES=0: begin, clear and end events of a real submission, then the cap.
using PassTrace = PassTest;
TEST_F(PassTrace, EventsOfASubmissionAndTheCap) {
  const u64 colour = texture(32, 32);
  const float red[4] = {1, 0, 0, 1};
  LogSince log;
  submit({list({set_targets({colour}, 0), clear_colour(0, red), draw(), clear_colour(0, red)})});
  nvn::Targets none{};
  for (int k = 0; k < 4100; ++k) nvn::replay::trace_pass("end: reason", none, 0, 0);
  const std::string out = log.take();
  char head[128];
  std::snprintf(head, sizeof head, "1 colours, 0 = %llx (32x32 f25 L0 l0 view f0) depth 0", (unsigned long long)colour);
  EXPECT_NE(out.find("pass: begin: cleared, fresh 1 "), std::string::npos) << out.substr(0, 2000);
  EXPECT_NE(out.find("pass: clear in pass: slot, mask | bound channel mask << 8 0 "), std::string::npos)
      << out.substr(0, 2000);
  EXPECT_NE(out.find("pass: end: reason "), std::string::npos);
  EXPECT_NE(out.find(head), std::string::npos);
  EXPECT_EQ(count_of(out, "\npass: "), 4000u);
}

}  // namespace
}  // namespace nx::test
