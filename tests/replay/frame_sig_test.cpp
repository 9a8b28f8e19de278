// The frame signature: the FNV-1a hash, the line of a frame without draws, equal frames,
// constant buffers zero at bind and filled later, compute shaders gone from a frame, and
// blocks whose pool is gone or ends before the hashed length (NX_FRAME_SIG=1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nvn/diag/frame_sig.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tests/replay/guest_pools.h"
#include "tests/support/guest_objects.h"
#include "tests/support/vk_validation.h"

namespace nx::test {
namespace {

using nvn::replay::g_sig;
using nvn::replay::g_state;

TEST(TraceFnv, KnownValues) {
  const struct {
    const char* text;
    u32 want;
  } cases[] = {{"", 0x811c9dc5}, {"a", 0xe40c292c}, {"foobar", 0xbf9cf968}};
  for (const auto& c : cases)
    EXPECT_EQ(nvn::replay::fnv(nvn::replay::kFnvStart, c.text, std::strlen(c.text)), c.want) << c.text;
  // Continued in two pieces it is the same hash.
  EXPECT_EQ(nvn::replay::fnv(nvn::replay::fnv(nvn::replay::kFnvStart, "foo", 3), "bar", 3), 0xbf9cf968u);
}

// Guest memory that ends 64 KiB in: a pool over it, whose last 16 bytes end where a read
// past them would fault.
constexpr u64 kRegion = 0x7f90000000, kRegionSize = 0x10000;

class FrameSig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (gpu_) return;
    u8* memory = region_end(kRegion, kRegionSize);
    std::memset(memory, 0, kRegionSize);
    gpu_ = pool_at(0x67100000, kRegion, kRegionSize).gpu;
  }
  void SetUp() override {
    for (auto& stage : g_state.uniform)
      for (auto& r : stage) r = {};
    fs_a_.key = "aaaaaa0000000001";
    fs_b_.key = "bbbbbb0000000002";
    cs_.key = "cccccc0000000003";
    nvn::frame_sig_flush(0);  // leaves a fresh signature and the counts of nothing
    nvn::frame_sig_flush(0);
    nx::log("test: frame signature");
    log_at_ = run_log().size();
  }
  // The line of the flush of this frame.
  std::string flush(u64 frame) {
    nvn::frame_sig_flush(frame);
    const std::string all = run_log();
    const std::string head = "fsig " + std::to_string(frame) + ": ";
    const size_t at = all.find(head, log_at_);
    log_at_ = all.size();
    if (at == std::string::npos) return "";
    return all.substr(at, all.find('\n', at) - at);
  }
  void draw(const nvn::ShaderInfo* fs, bool indexed = true, u32 count = 300) {
    nvn::Targets t{};
    nvn::replay::frame_sig_draw(t, indexed, count, 1, fs, {}, {}, {});
  }
  static u8* host(u64 offset) { return reinterpret_cast<u8*>(kRegion + offset); }

  static inline u64 gpu_ = 0;
  nvn::ShaderInfo fs_a_, fs_b_, cs_;
  size_t log_at_ = 0;
};

TEST_F(FrameSig, AFrameWithoutDrawsHasTheStartHashAndEmptyLists) {
  EXPECT_NE(flush(7).find("fsig 7: "), std::string::npos);
  const std::string line = flush(8);
  EXPECT_NE(line.find(" ms, 0 draws, order 811c9dc5: | 0 blocks, 0 zero: | 0 rewritten: | watch | diff"),
            std::string::npos)
      << line;
}

TEST_F(FrameSig, EqualFramesGiveEqualOrdersAndAnEmptyDiff) {
  std::string orders[2];
  for (int frame = 0; frame < 2; ++frame) {
    draw(&fs_a_);
    draw(nullptr);
    draw(&fs_b_);
    const std::string line = flush(10 + frame);
    ASSERT_NE(line.find(" 3 draws, order "), std::string::npos) << line;
    orders[frame] = line.substr(line.find("order "), 14);
    if (frame == 0) {
      EXPECT_NE(line.find("diff -*1 aaaaaa*1 bbbbbb*1"), std::string::npos) << line;
    } else {
      EXPECT_EQ(line.substr(line.size() - 6), "| diff") << line;
    }
  }
  EXPECT_EQ(orders[0], orders[1]);
  // Another order is another hash.
  draw(&fs_b_);
  draw(nullptr);
  draw(&fs_a_);
  const std::string other = flush(12);
  EXPECT_EQ(other.find(orders[0]), std::string::npos) << other;
}

TEST_F(FrameSig, ABlockZeroAtBindAndFilledLaterIsZeroAndRewritten) {
  std::memset(host(0x1000), 0, 256);
  std::memset(host(0x2000), 0x11, 64);
  g_state.uniform[1][0] = {gpu_ + 0x1000, 256};
  g_state.uniform[0][2] = {gpu_ + 0x2000, 64};
  g_state.uniform[1][3] = {gpu_ + 0x3000, 8};  // below 16 bytes: left out
  draw(&fs_a_);
  host(0x1000)[100] = 5;  // the CPU fills it after the draw
  const std::string line = flush(20);
  EXPECT_NE(line.find("| 2 blocks, 1 zero: f0:"), std::string::npos) << line;
  EXPECT_NE(line.find("| 1 rewritten: f0:"), std::string::npos) << line;
  EXPECT_NE(line.find("+100(aaaaaa)"), std::string::npos) << line;
}

TEST_F(FrameSig, AComputeShaderGoneFromTheNextFrameShowsInTheDiff) {
  for (int k = 0; k < 3; ++k) nvn::replay::frame_sig_dispatch(&cs_);
  EXPECT_NE(flush(30).find("diff Ccccccc*3"), std::string::npos);
  EXPECT_NE(flush(31).find("diff Ccccccc*-3"), std::string::npos);
}

// The order continues over the first eight characters of each fragment key.
TEST_F(FrameSig, TheOrderHashesTheFirstEightKeyCharacters) {
  const auto order_of = [&](const char* key, u64 frame) {
    fs_a_.key = key;
    draw(&fs_a_);
    const std::string line = flush(frame);
    const size_t at = line.find("order ");
    return at == std::string::npos ? std::string() : line.substr(at + 6, 8);
  };
  char want[16];
  std::snprintf(want, sizeof want, "%08x", nvn::replay::fnv(nvn::replay::kFnvStart, "abcdefgh", 8));
  EXPECT_EQ(order_of("abcdefgh00000001", 60), want);
  EXPECT_EQ(order_of("abcdefgh99999999", 61), want) << "characters past the eighth do not count";
  EXPECT_NE(order_of("abcdefgX00000001", 62), want) << "the eighth does";
  EXPECT_NE(order_of("abcdXfgh00000001", 63), want);
}

// Small full-screen draws: not indexed, one instance, at most 6 vertices.
TEST_F(FrameSig, SmallDrawsAreAtMostSixVerticesOfOneInstance) {
  const struct {
    bool indexed;
    u32 count, instances;
    bool listed;
  } cases[] = {{false, 6, 1, true}, {false, 1, 1, true}, {false, 7, 1, false},
               {true, 6, 1, false}, {false, 6, 2, false}};
  u64 frame = 70;
  for (const auto& c : cases) {
    nvn::Targets t{};
    nvn::replay::frame_sig_draw(t, c.indexed, c.count, c.instances, &fs_a_, {}, {}, {});
    const std::string line = flush(frame++);
    EXPECT_EQ(line.find(": aaaaaa>0:") != std::string::npos, c.listed)
        << c.indexed << " " << c.count << " " << c.instances << ": " << line;
  }
}

// The last 16 bytes of guest memory bound as a 4096-byte block: hashed as far as memory
// goes, at the draw and again at the flush.
TEST_F(FrameSig, ABlockAtTheEndOfGuestMemoryIsHashedUpToItsEnd) {
  std::memset(host(kRegionSize - 16), 0, 16);
  g_state.uniform[1][5] = {gpu_ + kRegionSize - 16, 4096};
  draw(&fs_a_, false, 3);
  const std::string line = flush(40);
  EXPECT_NE(line.find("| 1 blocks, 1 zero: f5:"), std::string::npos) << line;
  EXPECT_NE(line.find("| 0 rewritten:"), std::string::npos) << line;
  EXPECT_NE(line.find(": aaaaaa>0:"), std::string::npos) << "one small draw: " << line;
}

// A pool finalized and its pages decommitted between the draw and the flush.
TEST_F(FrameSig, ABlockWhosePoolIsGoneIsLeftOutAtTheFlush) {
  constexpr u64 kGone = 0x7fa0000000;
  u8* memory = region_end(kGone, 0x1000);
  std::memset(memory, 0, 0x1000);
  const u64 gpu = pool_at(0x67200000, kGone, 0x1000).gpu;
  g_state.uniform[1][0] = {gpu, 256};
  draw(&fs_a_);
  g_state.uniform[1][0] = {};
  nvn::pool_unregister(nvn::get<nvn::MemoryPool>(0x67200000));  // as the guest's finalize does
  nvn::destroy(0x67200000);
  ASSERT_EQ(nvn::replay::guest_bytes(gpu), nullptr);
  ASSERT_TRUE(plat::decommit(kGone, 0x1000));
  const std::string line = flush(50);
  EXPECT_NE(line.find("| 1 blocks, 1 zero:"), std::string::npos) << line;
  EXPECT_NE(line.find("| 0 rewritten:"), std::string::npos) << line;
}

}  // namespace
}  // namespace nx::test
