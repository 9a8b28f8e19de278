// The vertex streams and index data of a draw: which streams are uploaded and how much of
// them, index widening and types, reads that stop where a pool ends, the zero stream and
// the optional vertex range check.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_draw_inputs.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_written.h"
#include "platform/os/plat.h"
#include "tests/support/vk_validation.h"
#include "tests/replay/guest_pools.h"

namespace nx::test {
namespace {

using nvn::Cmd;
using nvn::Upload;
using Inputs = nvn::replay::DrawInputs;
using nvn::replay::g_state;

constexpr u32 kRgba8 = 37;  // a 4-byte vertex format
constexpr u32 kIndexUint16 = 0, kIndexUint32 = 1;
// Guest memory whose only committed part is a 64 KiB pool: the page after it faults.
constexpr u64 kRegion = 0x7f80000000, kRegionPool = 0x10000;


class DrawInputsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (edge_gpu_) return;  // the pools outlive each suite
    heap_.resize(0x10000);
    for (size_t k = 0; k < heap_.size(); ++k) heap_[k] = u8(k * 7 + 3);
    heap_gpu_ = pool_at(0x67000000, reinterpret_cast<u64>(heap_.data()), heap_.size()).gpu;
    u8* edge = region_end(kRegion, kRegionPool);
    for (u64 k = 0; k < kRegionPool; ++k) edge[k] = u8(k * 5 + 1);
    edge_gpu_ = pool_at(0x67001000, kRegion, kRegionPool).gpu;
  }
  void SetUp() override {
    lock_ = std::unique_lock<std::recursive_mutex>(nvn::gpu_lock());
    ASSERT_TRUE(nvn::init()) << run_log();
    cb_ = nvn::frame_begin(true);
    ASSERT_NE(cb_, nullptr);
    nvn::replay::dedup_reset();
    nvn::replay::dedup_log();  // zeroes the statistics
    g_state.attribs.clear();
    g_state.streams.clear();
    for (auto& v : g_state.vertex) v = {};
  }
  void TearDown() override {
    nvn::frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    nvn::frame_wait_all();
    lock_.unlock();
    EXPECT_EQ(validation_errors(), "");
  }

  // A vertex shader reading these locations.
  static void reads(nvn::ShaderInfo& vs, std::vector<s32> locations) {
    vs.key = "00000000000000aa";
    vs.stage = nvn::kStageVertex;
    for (s32 loc : locations) {
      nvn::ShaderIo io;
      io.location = loc;
      vs.reflection.inputs.push_back(io);
    }
  }
  static Cmd draw_elements(u64 address, u32 nvn_type, u32 count, s32 base_vertex = 0) {
    Cmd c;
    c.op = Cmd::DrawElements;
    c.mask = nvn_type;
    c.a[0] = address;
    c.i[0] = s32(count);
    c.i[1] = base_vertex;
    c.i[3] = 1;
    return c;
  }
  static Cmd draw_arrays(s32 first, u32 count) {
    Cmd c;
    c.op = Cmd::DrawArrays;
    c.i[0] = first;
    c.i[1] = s32(count);
    c.i[3] = 1;
    return c;
  }
  static bool zeros(const u8* p, u64 n) {
    for (u64 k = 0; k < n; ++k)
      if (p[k]) return false;
    return true;
  }

  static std::vector<u8> heap_;
  static u64 heap_gpu_, edge_gpu_;
  std::unique_lock<std::recursive_mutex> lock_;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
};

std::vector<u8> DrawInputsTest::heap_;
u64 DrawInputsTest::heap_gpu_ = 0;
u64 DrawInputsTest::edge_gpu_ = 0;

using DrawInputs = DrawInputsTest;

TEST_F(DrawInputs, OnlyTheStreamsTheShaderReadsAreUploaded) {
  // Locations 0 and 1 read stream 2; location 2's stream is past the bindable ones,
  // location 3 reads stream 3 which has no buffer, location 9 has no attribute.
  g_state.attribs = {{kRgba8, 0, 2}, {kRgba8, 4, 2}, {kRgba8, 0, 16}, {kRgba8, 0, 3}};
  g_state.streams.resize(4, {8, 0});
  g_state.vertex[0] = {heap_gpu_, 256};
  g_state.vertex[2] = {heap_gpu_ + 0x100, 100};
  nvn::ShaderInfo vs;
  reads(vs, {0, 1, 2, 3, 9});
  Inputs in{};
  ASSERT_TRUE(nvn::replay::draw_inputs_shared(VK_NULL_HANDLE, &vs, false, draw_arrays(0, 3), in));
  EXPECT_EQ(in.stream_mask, 1u << 2 | 1u << 3);
  for (u32 s = 0; s < 15; ++s) EXPECT_EQ(in.streams[s].buffer != VK_NULL_HANDLE, s == 2 || s == 3) << s;
  // 100 bytes copied into a 112-byte upload with a zero tail; 16 zeros for stream 3.
  ASSERT_NE(in.streams[2].host, nullptr);
  EXPECT_EQ(std::memcmp(in.streams[2].host, heap_.data() + 0x100, 100), 0);
  EXPECT_TRUE(zeros(in.streams[2].host + 100, 12));
  EXPECT_EQ(nvn::replay::dedup_copied(), 112u);
  EXPECT_EQ(in.streams[2].offset % 16, 0u);
  ASSERT_NE(in.streams[3].host, nullptr);
  EXPECT_TRUE(zeros(in.streams[3].host, 16));
  // The same draw again shares the copy of stream 2.
  Inputs again{};
  ASSERT_TRUE(nvn::replay::draw_inputs(VK_NULL_HANDLE, &vs, false, draw_arrays(0, 3), again));
  EXPECT_EQ(again.streams[2].offset, in.streams[2].offset);
}

// Where a stream's bytes were found is kept from one draw to the next: a pool made
// again over other memory at the same GPU address, or the buffer bound elsewhere, is
// read from its new place.
TEST_F(DrawInputs, AStreamMovedIsReadFromItsNewPlace) {
  std::vector<u8> first(256, 0x11), second(256, 0x22);
  nvn::MemoryPool& a = pool_at(0x67003000, reinterpret_cast<u64>(first.data()), first.size());
  const u64 gpu = a.gpu;
  g_state.attribs = {{kRgba8, 0, 0}};
  g_state.streams.resize(1, {4, 0});
  g_state.vertex[0] = {gpu, 256};
  nvn::ShaderInfo vs;
  reads(vs, {0});
  const auto stream = [&] {
    Inputs in{};
    EXPECT_TRUE(nvn::replay::draw_inputs(VK_NULL_HANDLE, &vs, false, draw_arrays(0, 3), in));
    return in.streams[0].host ? std::vector<u8>(in.streams[0].host, in.streams[0].host + 4) : std::vector<u8>{};
  };
  EXPECT_EQ(stream(), std::vector<u8>(4, 0x11));
  EXPECT_EQ(stream(), std::vector<u8>(4, 0x11)) << "the same place again";

  nvn::pool_unregister(&a);
  nvn::MemoryPool& b = nvn::make<nvn::MemoryPool>(0x67003000);
  b.memory = reinterpret_cast<u64>(second.data());
  b.size = second.size();
  b.gpu = gpu;
  nvn::pool_register(&b);
  EXPECT_EQ(stream(), std::vector<u8>(4, 0x22)) << "the pool made again over other memory";

  g_state.vertex[0] = {heap_gpu_ + 0x40, 64};
  EXPECT_EQ(stream(), std::vector<u8>(heap_.begin() + 0x40, heap_.begin() + 0x44)) << "bound elsewhere";
  nvn::pool_unregister(&b);  // its memory goes with the test
  nvn::destroy(0x67003000);
}

TEST_F(DrawInputs, AStreamCopiesAtMost64MiB) {
  constexpr u64 kLimit = 64ull << 20;
  std::vector<u8> big(kLimit + 0x1000, 0x5a);
  nvn::MemoryPool& pool = pool_at(0x67002000, reinterpret_cast<u64>(big.data()), big.size());
  const u64 gpu = pool.gpu;
  g_state.attribs = {{kRgba8, 0, 1}};
  g_state.streams.resize(2, {16, 0});
  g_state.vertex[1] = {gpu, big.size()};
  nvn::ShaderInfo vs;
  reads(vs, {0});
  Inputs in{};
  ASSERT_TRUE(nvn::replay::draw_inputs(VK_NULL_HANDLE, &vs, false, draw_arrays(0, 3), in));
  ASSERT_NE(in.streams[1].host, nullptr);
  EXPECT_EQ(nvn::replay::dedup_copied(), kLimit);
  EXPECT_EQ(in.streams[1].host[kLimit - 1], 0x5a);
  nvn::pool_unregister(&pool);  // its memory goes with the test
  nvn::destroy(0x67002000);
}

TEST_F(DrawInputs, IndicesAreUploadedInTheirVulkanTypeWith8BitOnesWidened) {
  struct Case {
    const char* what;
    u32 nvn_type, size, vk_type;
    std::vector<u32> values;
  };
  const Case cases[] = {
      {"8-bit", 0, 1, kIndexUint16, {0, 255, 7}},
      {"16-bit", 1, 2, kIndexUint16, {1, 0xffff, 3}},
      {"32-bit", 2, 4, kIndexUint32, {5, 70000, 9}},
  };
  u64 at = 0x2000;
  for (const Case& c : cases) {
    for (size_t k = 0; k < c.values.size(); ++k) std::memcpy(heap_.data() + at + k * c.size, &c.values[k], c.size);
    Inputs in{};
    ASSERT_TRUE(nvn::replay::draw_inputs(VK_NULL_HANDLE, nullptr, true, draw_elements(heap_gpu_ + at, c.nvn_type, 3), in))
        << c.what;
    EXPECT_EQ(in.index_type, c.vk_type) << c.what;
    EXPECT_EQ(in.stream_mask, 0u);
    ASSERT_NE(in.index.host, nullptr) << c.what;
    const u32 bound = c.vk_type == kIndexUint32 ? 4 : 2;
    for (size_t k = 0; k < c.values.size(); ++k) {
      u32 v = 0;
      std::memcpy(&v, in.index.host + k * bound, bound);
      EXPECT_EQ(v, c.values[k]) << c.what << " index " << k;
    }
    at += 0x100;
  }
}

TEST_F(DrawInputs, IndexDataOutsideEveryPoolDropsTheDraw) {
  Inputs in{};
  EXPECT_FALSE(nvn::replay::draw_inputs_shared(VK_NULL_HANDLE, nullptr, true, draw_elements(0x50, 1, 3), in));
  EXPECT_EQ(in.index.buffer, VK_NULL_HANDLE);
}

TEST_F(DrawInputs, ReadsStopWhereAPoolEndingAGuestRegionEnds) {
  const u8* edge = reinterpret_cast<const u8*>(kRegion);
  // A vertex buffer of 4 KiB bound 256 bytes before the end: the pool's bytes, then zeros.
  g_state.attribs = {{kRgba8, 0, 0}};
  g_state.streams = {{16, 0}};
  g_state.vertex[0] = {edge_gpu_ + kRegionPool - 0x100, 0x1000};
  nvn::ShaderInfo vs;
  reads(vs, {0});
  Inputs in{};
  ASSERT_TRUE(nvn::replay::draw_inputs(VK_NULL_HANDLE, &vs, false, draw_arrays(0, 3), in));
  ASSERT_NE(in.streams[0].host, nullptr);
  EXPECT_EQ(std::memcmp(in.streams[0].host, edge + kRegionPool - 0x100, 0x100), 0);
  EXPECT_TRUE(zeros(in.streams[0].host + 0x100, 0x1000 - 0x100));
  // Index ranges that end at the pool's last byte are read; one index more is not.
  struct Case {
    u32 nvn_type, count;
    bool read;
  };
  const Case cases[] = {{1, 8, true}, {1, 9, false}, {0, 16, true}, {0, 17, false}, {2, 5, false}};
  for (const Case& c : cases) {
    Inputs idx{};
    EXPECT_EQ(nvn::replay::draw_inputs(VK_NULL_HANDLE, nullptr, true,
                                       draw_elements(edge_gpu_ + kRegionPool - 16, c.nvn_type, c.count), idx),
              c.read)
        << "type " << c.nvn_type << " count " << c.count;
  }
}

TEST_F(DrawInputs, BytesADispatchWritesAreReadFromTheirGpuCopy) {
  nvn::replay::written_reset();
  u8* guest = heap_.data() + 0x4000;
  const Upload written = nvn::replay::written_bind(cb_, guest, 0x100, 0x100);
  ASSERT_NE(written.host, nullptr);
  std::memset(written.host, 0xee, 0x100);  // what the dispatch wrote
  g_state.attribs = {{kRgba8, 0, 0}};
  g_state.streams = {{16, 0}};
  g_state.vertex[0] = {heap_gpu_ + 0x4000, 0x100};
  nvn::ShaderInfo vs;
  reads(vs, {0});
  Inputs in{};
  ASSERT_TRUE(nvn::replay::draw_inputs(cb_, &vs, true, draw_elements(heap_gpu_ + 0x4000, 1, 8), in));
  EXPECT_EQ(in.streams[0].buffer, written.buffer);
  EXPECT_EQ(in.streams[0].offset, written.offset);
  EXPECT_EQ(in.index.buffer, written.buffer);
  EXPECT_EQ(in.index.offset, written.offset);
  // 8-bit indices are widened from the guest's bytes, which may be stale.
  EXPECT_EQ(run_log().find("nvn: 8-bit indices written by a dispatch: stale"), std::string::npos);
  Inputs narrow{};
  ASSERT_TRUE(nvn::replay::draw_inputs(cb_, nullptr, true, draw_elements(heap_gpu_ + 0x4000, 0, 3), narrow));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(reinterpret_cast<const u16*>(narrow.index.host)[k], guest[k]);
  EXPECT_NE(run_log().find("nvn: 8-bit indices written by a dispatch: stale"), std::string::npos);
  nvn::replay::written_take();  // nothing is written back into the test's memory
}

// The counts a draw runs: cut where its per-vertex and per-instance streams end, and
// at the cap when nothing else bounds them; logged once for each reason.
TEST_F(DrawInputs, DrawCountsStopWhereTheirStreamsEndAndAtTheCap) {
  constexpr u64 kCap = nvn::replay::kMaxDrawVertices;
  // Location 0: per-vertex stream 0, 64 bytes of stride 16 (vertices 0..3); location 1:
  // per-instance stream 1 (divisor 2), 32 bytes of stride 16 (instances 0..3); location 2
  // reads stream 2, which has no guest buffer and bounds nothing. Location 3 reads stream
  // 0 at offset 20: 24 bytes an element, vertices 0..2, whichever of its inputs comes first.
  g_state.attribs = {{kRgba8, 0, 0}, {kRgba8, 4, 1}, {kRgba8, 0, 2}, {kRgba8, 20, 0}};
  g_state.streams = {{16, 0}, {16, 2}, {16, 0}};
  g_state.vertex[0] = {heap_gpu_, 64};
  g_state.vertex[1] = {heap_gpu_ + 0x100, 32};
  nvn::ShaderInfo streams, pulls, far_last, far_first;
  reads(streams, {0, 1, 2});
  reads(pulls, {});
  reads(far_last, {0, 1, 3});
  reads(far_first, {3, 1, 0});
  struct Case {
    const nvn::ShaderInfo* vs;
    bool indexed;
    s32 first, count, base, instances;
    u32 want_count, want_instances;
  } cases[] = {
      {&streams, false, 0, 3, 0, 1, 3, 1},                      // fits: unchanged
      {&streams, false, 0, 0x7fffffff, 0, 1, 4, 1},             // the report's draw
      {&streams, false, 2, 0x7fffffff, 0, 1, 2, 1},
      {&streams, false, 4, 3, 0, 1, 0, 1},                      // starts past the stream
      {&streams, false, -1, 3, 0, 1, 0, 1},                     // first vertex 2^32 - 1
      {&streams, false, 0, 3, 1, 0x7fffffff, 3, 3},             // instances 1..3
      {&streams, false, 0, 3, 4, 2, 3, 0},
      {&pulls, false, 0, 3, 0, 1, 3, 1},
      {&pulls, false, 0, 0x7fffffff, 0, 0x7fffffff, u32(kCap), 1},
      {&pulls, false, 0, 3, 0, 0x7fffffff, 3, u32(kCap / 3)},
      {&pulls, false, 0, 0x7fffffff, 0, 0, u32(kCap), 1},      // instances below 2 count as 1
      {&streams, true, 0, 1000, 0, 1, 1000, 1},                 // index values are not known here
      {&streams, true, 0, 0x7fffffff, 0, 1, u32(kCap), 1},
      {&far_last, false, 0, 0x7fffffff, 0, 1, 3, 1},            // the farther input on a stream bounds it
      {&far_first, false, 0, 0x7fffffff, 0, 1, 3, 1},
      {&far_first, false, 1, 5, 0, 0x7fffffff, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count) + " instances " + std::to_string(c.base) +
                 "+" + std::to_string(c.instances) + (c.vs == &pulls ? " pulling" : ""));
    Cmd cmd = c.indexed ? draw_elements(heap_gpu_ + 0x200, kIndexUint16, u32(c.count)) : draw_arrays(c.first, u32(c.count));
    cmd.i[2] = c.base;
    cmd.i[3] = c.instances;
    Inputs in{};
    if (c.vs != &pulls) {
      in.stream_mask = 0b111;
      in.stream_sizes[0] = 64, in.stream_sizes[1] = 32, in.stream_sizes[2] = 0;
    }
    u32 count = 0, instances = 0;
    nvn::replay::draw_counts(c.vs, c.indexed, cmd, in, count, instances);
    EXPECT_EQ(count, c.want_count);
    EXPECT_EQ(instances, c.want_instances);
  }
  const std::string log = run_log();
  EXPECT_NE(log.find("nvn: a draw of 2147483647 vertices x 1 instances passes what its vertex buffers hold: cut to "
                     "4 x 1 (logged once)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("nvn: a draw of 2147483647 vertices x 2147483647 instances passes the vertices one draw may "
                     "run: cut to 67108864 x 1 (logged once)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("nvn: a draw of 3 vertices x 2147483647"), std::string::npos) << "once for each reason";
}

// A plan kept by a remembered draw keeps the counts it worked out last: met again with
// anything the counts follow from changed, it works them out again.
TEST_F(DrawInputs, KeptPlansCountAgainWhenTheDrawOrItsStreamsChange) {
  // Stream 0 per vertex (stride 16, 4 bytes an element), stream 1 per instance
  // (divisor 1, stride 16): 64 and 32 bytes hold 4 vertices and 2 instances.
  g_state.attribs = {{kRgba8, 0, 0}, {kRgba8, 0, 1}};
  g_state.streams = {{16, 0}, {16, 1}};
  nvn::ShaderInfo vs;
  reads(vs, {0, 1});
  nvn::replay::VertexPlan plan;
  nvn::replay::make_vertex_plan(&vs, plan);
  Inputs in{};
  in.stream_mask = 0b11;
  in.stream_sizes[0] = 64, in.stream_sizes[1] = 32;
  Cmd cmd = draw_arrays(0, 100);
  cmd.i[3] = 100;
  bool indexed = false;
  struct Step {
    const char* what;
    std::function<void()> change;
    u32 want_count, want_instances;
  } steps[] = {
      {"first", [] {}, 4, 2},
      {"met again", [] {}, 4, 2},
      {"a longer vertex stream", [&] { in.stream_sizes[0] = 128; }, 8, 2},
      {"a shorter instance stream", [&] { in.stream_sizes[1] = 16; }, 8, 1},
      {"an instance stream without a buffer", [&] { in.stream_sizes[1] = 0; }, 8, 100},
      {"a stream left out of the mask", [&] { in.stream_mask = 0b10, in.stream_sizes[1] = 32; }, 100, 2},
      {"both streams again", [&] { in.stream_mask = 0b11; }, 8, 2},
      {"a later first vertex", [&] { cmd.i[0] = 6; }, 2, 2},
      {"fewer vertices", [&] { cmd.i[1] = 1; }, 1, 2},
      {"a later base instance", [&] { cmd.i[2] = 1; }, 1, 1},
      {"the first base instance again", [&] { cmd.i[2] = 0; }, 1, 2},
      {"one instance", [&] { cmd.i[3] = 0; }, 1, 1},
      {"indexed", [&] { indexed = true, cmd = draw_elements(heap_gpu_ + 0x200, kIndexUint16, 50); }, 50, 1},
      // Two draws of one plan taking turns are both met again, until the streams change.
      {"turns: the first draw", [&] { indexed = false, cmd = draw_arrays(0, 100), cmd.i[3] = 100; }, 8, 2},
      {"turns: the second draw", [&] { cmd.i[0] = 2; }, 6, 2},
      {"turns: the first again", [&] { cmd.i[0] = 0; }, 8, 2},
      {"turns: the second again", [&] { cmd.i[0] = 2; }, 6, 2},
      {"turns: the first with a shorter stream", [&] { cmd.i[0] = 0, in.stream_sizes[0] = 48; }, 3, 2},
      {"turns: the second with it", [&] { cmd.i[0] = 2; }, 1, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    u32 count = 0, instances = 0;
    nvn::replay::draw_counts(plan, indexed, cmd, in, count, instances);
    EXPECT_EQ(count, step.want_count);
    EXPECT_EQ(instances, step.want_instances);
  }
}

// What draw_inputs records for the counts: the uploaded size of guest-backed streams.
TEST_F(DrawInputs, StreamSizesAreTheUploadsOfGuestBuffers) {
  g_state.attribs = {{kRgba8, 0, 0}, {kRgba8, 0, 1}};
  g_state.streams = {{16, 0}, {16, 0}};
  g_state.vertex[0] = {heap_gpu_, 100};
  nvn::ShaderInfo vs;
  reads(vs, {0, 1});
  Inputs in{};
  ASSERT_TRUE(nvn::replay::draw_inputs(VK_NULL_HANDLE, &vs, false, draw_arrays(0, 3), in));
  EXPECT_EQ(in.stream_sizes[0], 112u);
  EXPECT_EQ(in.stream_sizes[1], 0u) << "no buffer bound";
}

TEST_F(DrawInputs, TheZeroStreamIsSharedUnlessUploadsAreSlow) {
  const Upload a = nvn::replay::zero_stream();
  const Upload b = nvn::replay::zero_stream();
  ASSERT_NE(a.host, nullptr);
  ASSERT_NE(b.host, nullptr);
  EXPECT_TRUE(zeros(a.host, 64));
  EXPECT_TRUE(zeros(b.host, 64));
  EXPECT_EQ(a.offset % 16, 0u);
  const bool slow = plat::env("NX_DRAW_SLOW").value_or("").find('u') != std::string::npos;
  EXPECT_EQ(nvn::replay::draw_slow(nvn::replay::kSlowUploads), slow);
  EXPECT_EQ(a.offset == b.offset, !slow);
  EXPECT_EQ(nvn::replay::dedup_saved(), slow ? 0u : 64u) << "the second counted as reused";
  // Once the upload space may be handed out again, other bytes may lie where the zeros
  // were: the next zero stream reads zeros all the same.
  std::memset(b.host, 0xff, 64);
  nvn::replay::dedup_reset();
  const Upload c = nvn::replay::zero_stream();
  ASSERT_NE(c.host, nullptr);
  EXPECT_TRUE(zeros(c.host, 64));
}

// The range check's draws: attribute at offset 8 of a 16-byte stride, 4-byte format, a
// 1,000-byte buffer.
class DrawInputsCheck : public DrawInputsTest {
 protected:
  void SetUp() override {
    DrawInputsTest::SetUp();
    ASSERT_EQ(nvn::vk_block_bytes(nvn::vk_vertex_format(kRgba8)), 4u);
    g_state.attribs = {{kRgba8, 8, 0}};
    g_state.streams = {{16, 0}};
    g_state.vertex[0] = {heap_gpu_, 1000};
    reads(vs_, {0});
  }
  // Lines of the check in the run's log.
  static size_t reports() {
    const std::string log = run_log();
    size_t n = 0;
    for (size_t at = 0; (at = log.find("nvn: vertex fetch past", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  void check(const Cmd& cmd, bool indexed) {
    Inputs in{};
    ASSERT_TRUE(nvn::replay::draw_inputs(VK_NULL_HANDLE, &vs_, indexed, cmd, in));
    nvn::replay::check_vertex_ranges(&vs_, nullptr, indexed, cmd, in);
  }
  u64 indices(std::vector<u16> values) {
    std::memcpy(heap_.data() + 0x3000, values.data(), values.size() * 2);
    return heap_gpu_ + 0x3000;
  }
  nvn::ShaderInfo vs_;
};

TEST_F(DrawInputsCheck, IsOffWithoutTheSwitch) {
  check(draw_arrays(0, 100), false);
  EXPECT_EQ(reports(), 0u);
}

using CheckVerts = DrawInputsCheck;

TEST_F(CheckVerts, AFetchPastTheBufferIsReported) {
  check(draw_elements(indices({0xffff, 0xffff, 0xffff}), 1, 3), true);
  EXPECT_EQ(reports(), 0u) << "all indices restart: nothing to check";
  check(draw_arrays(0, 62), false);  // needs 8 + 61 * 16 + 4 = 988 bytes
  EXPECT_EQ(reports(), 0u);
  check(draw_elements(indices({50, 0xffff, 99, 0}), 1, 4), true);
  char line[512];
  std::snprintf(line, sizeof line,
                "nvn: vertex fetch past the bound range (1 so far; #1 of vs 00000000000000aa fs -): stream 0 loc 0 "
                "fmt 0x25 off 8 stride 16 div 0, vertices 0..99 instances ..0, needs 1596 bytes, bound 1000 at %llx "
                "(copied 1000)",
                (unsigned long long)heap_gpu_);
  EXPECT_NE(run_log().find(line), std::string::npos) << run_log();
  // The same key again is logged at its counts 1, 2, 3 and powers of two.
  for (int k = 0; k < 4; ++k) check(draw_arrays(0, 100), false);
  EXPECT_EQ(reports(), 4u);
  EXPECT_EQ(run_log().find("#5 of"), std::string::npos);
}

TEST_F(CheckVerts, IndicesAreScannedOnlyUpToThePoolsEnd) {
  // A thousand 16-bit indices claimed 16 bytes before the end of the region's pool: the
  // eight there are scanned and nothing beyond is read.
  const Cmd cmd = draw_elements(edge_gpu_ + kRegionPool - 16, 1, 1000);
  Inputs in{};
  in.stream_mask = 1;
  nvn::replay::check_vertex_ranges(&vs_, nullptr, true, cmd, in);
  SUCCEED();
}

}  // namespace
}  // namespace nx::test
