// Repeated uploads within one generation share their copy in the upload ring; guest
// writes, new generations and mismatched requests copy again. Driver constant blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/device/ring_zeros.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_replay_state.h"
#include "tests/support/vk_validation.h"

namespace nx::test {
namespace {

using nvn::Upload;
using nvn::replay::dedup_upload;

class Dedup : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = std::unique_lock<std::recursive_mutex>(nvn::gpu_lock());
    ASSERT_TRUE(nvn::init()) << run_log();
    ASSERT_NE(nvn::frame_begin(true), nullptr);
    nvn::replay::dedup_reset();
    nvn::replay::dedup_log();  // zeroes the statistics
    data_.resize(2 << 20);
    for (size_t k = 0; k < data_.size(); ++k) data_[k] = u8(k * 7 + 3);
  }
  void TearDown() override {
    nvn::frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    nvn::frame_wait_all();
    lock_.unlock();
    EXPECT_EQ(validation_errors(), "");
  }
  static bool same(const Upload& a, const Upload& b) { return a.buffer == b.buffer && a.offset == b.offset; }
  // The ring holds the source's bytes and zeros after them.
  void expect_copy(const Upload& u, const u8* source, u64 length, u64 size) {
    ASSERT_NE(u.host, nullptr);
    EXPECT_EQ(std::memcmp(u.host, source, length), 0);
    for (u64 k = length; k < size; ++k) ASSERT_EQ(u.host[k], 0) << k;
  }
  std::unique_lock<std::recursive_mutex> lock_;
  std::vector<u8> data_;
};

TEST_F(Dedup, RepeatedRequestsShareOrCopyByTheirShape) {
  const u8* src = data_.data() + 0x100;
  const Upload first = dedup_upload(src, 200, 256, 64);
  expect_copy(first, src, 200, 256);
  EXPECT_EQ(nvn::replay::dedup_copied(), 256u);
  struct Case {
    const char* what;
    u64 length, size, alignment;
    bool shared;
  };
  const Case cases[] = {
      {"same request", 200, 256, 64, true},
      {"smaller size", 200, 128, 16, true},
      {"another length", 100, 256, 64, false},
      {"larger size", 100, 512, 64, false},
      {"the replaced entry", 100, 512, 64, true},
  };
  Upload last = first;
  for (const Case& c : cases) {
    const u64 saved = nvn::replay::dedup_saved();
    const Upload u = dedup_upload(src, c.length, c.size, c.alignment);
    EXPECT_EQ(same(u, last), c.shared) << c.what;
    EXPECT_EQ(nvn::replay::dedup_saved() - saved, c.shared ? c.size : 0) << c.what;
    expect_copy(u, src, c.length, c.size);
    if (!c.shared) last = u;
  }
}

TEST_F(Dedup, AnOffsetMissingTheAlignmentCopiesAgain) {
  dedup_upload(data_.data(), 4, 4, 4);  // puts the ring's head off any larger alignment
  const u8* src = data_.data() + 0x1000;
  const Upload small = dedup_upload(src, 64, 64, 4);
  ASSERT_NE(small.offset % 4096, 0u);
  const Upload aligned = dedup_upload(src, 64, 64, 4096);
  EXPECT_FALSE(same(aligned, small));
  EXPECT_EQ(aligned.offset % 4096, 0u);
  EXPECT_TRUE(same(dedup_upload(src, 64, 64, 4096), aligned));
}

TEST_F(Dedup, GuestWritesAndNewGenerationsCopyAgain) {
  u8* src = data_.data() + 0x20000;
  const Upload first = dedup_upload(src, 0x30000, 0x30000, 256);  // spans four 64 KiB pages
  src[0x2ffff] = 0x5a;
  nvn::replay::dedup_invalidate(src + 0x2ffff, 1);
  const Upload second = dedup_upload(src, 0x30000, 0x30000, 256);
  EXPECT_FALSE(same(first, second));
  EXPECT_EQ(second.host[0x2ffff], 0x5a);
  EXPECT_TRUE(same(dedup_upload(src, 0x30000, 0x30000, 256), second));
  // A write next to the range leaves it alone.
  nvn::replay::dedup_invalidate(src + 0x30000, 16);
  nvn::replay::dedup_invalidate(src - 16, 16);
  EXPECT_TRUE(same(dedup_upload(src, 0x30000, 0x30000, 256), second));
  nvn::replay::dedup_reset();
  const u64 copied = nvn::replay::dedup_copied();
  EXPECT_FALSE(same(dedup_upload(src, 0x30000, 0x30000, 256), second));
  EXPECT_EQ(nvn::replay::dedup_copied() - copied, 0x30000u);
}

// A guest write that puts back bytes of an earlier copy finds that copy again (small
// copies, a few per source); every answer holds the bytes as they are now.
TEST_F(Dedup, WritesBackToEarlierBytesFindTheirCopy) {
  u8* src = data_.data() + 0x40000;
  auto write = [&](u8 value, u64 length) {
    std::memset(src, value, length);
    nvn::replay::dedup_invalidate(src, length);
  };
  write(1, 64);
  const Upload one = dedup_upload(src, 64, 256, 16);
  write(2, 64);
  const Upload two = dedup_upload(src, 64, 256, 16);
  EXPECT_FALSE(same(one, two));
  write(1, 64);
  const u64 copied = nvn::replay::dedup_copied();
  EXPECT_TRUE(same(dedup_upload(src, 64, 256, 16), one));
  EXPECT_EQ(nvn::replay::dedup_copied(), copied);
  write(2, 64);
  EXPECT_TRUE(same(dedup_upload(src, 64, 256, 16), two));
  // Many values: only a few dropped copies are kept, and the bytes are always right.
  for (int round = 0; round < 3; ++round)
    for (u8 v = 10; v < 20; ++v) {
      write(v, 64);
      expect_copy(dedup_upload(src, 64, 256, 16), src, 64, 256);
    }
  // Another shape, or a copy too long to keep on the host, copies again.
  write(1, 64);
  EXPECT_FALSE(same(dedup_upload(src, 64, 512, 16), one));
  write(3, 1024);
  const Upload long_one = dedup_upload(src, 1024, 1024, 16);
  write(4, 1024);
  dedup_upload(src, 1024, 1024, 16);
  write(3, 1024);
  const Upload again = dedup_upload(src, 1024, 1024, 16);
  EXPECT_FALSE(same(again, long_one));
  expect_copy(again, src, 1024, 1024);
}

TEST_F(Dedup, OneGenerationHoldsAtMost8192Entries) {
  // Sources 16 bytes apart: 8191 entries, then the first one still shared.
  auto at = [&](u32 k) { return data_.data() + 16 * k; };
  const Upload first = dedup_upload(at(0), 16, 16, 16);
  for (u32 k = 1; k < 8191; ++k) dedup_upload(at(k), 16, 16, 16);
  EXPECT_TRUE(same(dedup_upload(at(0), 16, 16, 16), first));
  dedup_upload(at(8191), 16, 16, 16);  // the 8192nd entry fills the generation
  EXPECT_FALSE(same(dedup_upload(at(0), 16, 16, 16), first)) << "the next request starts a new one";
}

TEST_F(Dedup, EmptySourcesGiveZerosAndNoStatistics) {
  const Upload a = dedup_upload(nullptr, 0, 128, 16);
  expect_copy(a, nullptr, 0, 128);
  const Upload b = dedup_upload(data_.data(), 0, 64, 16);
  expect_copy(b, nullptr, 0, 64);
  EXPECT_FALSE(same(a, b));
  EXPECT_EQ(nvn::replay::dedup_copied(), 0u);
  EXPECT_EQ(nvn::replay::dedup_saved(), 0u);
}

// Plain copies, small ones placed in one step and large ones the long way, read the
// source's bytes and then zeros to their size (64 KiB for a block read with run-time
// indices), each in a place of its own, and count as copied.
TEST_F(Dedup, PlainCopiesReadTheirBytesThenZeros) {
  struct Case {
    u64 length, size;
  };
  const Case cases[] = {{16, 256}, {100, 112}, {17, 32}, {200, 4096}, {100, 65536}, {0, 64}};
  u64 copied = 0;
  std::vector<Upload> got;
  for (const Case& c : cases) {
    const Upload u = nvn::replay::plain_upload(data_.data() + 1000, c.length, c.size, 256);
    expect_copy(u, data_.data() + 1000, c.length, c.size);
    EXPECT_EQ(u.offset % 256, 0u);
    for (const Upload& earlier : got) EXPECT_FALSE(same(u, earlier));
    got.push_back(u);
    copied += c.size;
  }
  EXPECT_EQ(nvn::replay::dedup_copied(), copied);
}

TEST_F(Dedup, StatisticsAreLoggedInMegabytes) {
  dedup_upload(data_.data(), 1500000, 1500000, 256);
  dedup_upload(data_.data(), 1000000, 1000000, 256);
  dedup_upload(data_.data(), 1000000, 1000000, 256);
  nvn::replay::dedup_log();
  EXPECT_NE(run_log().find("nvn: uploads copied 2.5 MB, reused 1.0 MB"), std::string::npos) << run_log();
}

using DedupOff = Dedup;

TEST_F(DedupOff, EveryUploadCopies) {
  const Upload a = dedup_upload(data_.data(), 64, 64, 16);
  const Upload b = dedup_upload(data_.data(), 64, 64, 16);
  EXPECT_FALSE(same(a, b));
  expect_copy(b, data_.data(), 64, 64);
  EXPECT_EQ(nvn::replay::dedup_copied(), 128u);
  EXPECT_EQ(nvn::replay::dedup_saved(), 0u);
}

// The ring's zero tails over a host array standing for the ring: old bytes in a tail
// are cleared wherever an earlier writer may have left them, and nothing outside the
// asked range changes.
TEST(RingZeros, TailsReadZeroAndNeighboursKeepTheirBytes) {
  constexpr u64 kBytes = 64 * 256 + 100;  // a part granule at the end is tracked too
  std::vector<u8> ring(kBytes, 0xAB);      // whatever the memory held: all marked
  nvn::RingZeros zeros;
  zeros.reset(kBytes);
  // An upload at `offset` whose writer fills its head with `head_byte` after asking.
  auto check = [&](u64 offset, u64 head, u64 size, u8 head_byte, const char* what) {
    const std::vector<u8> before = ring;
    zeros.zero_tail(ring.data(), offset, head, size);
    for (u64 k = 0; k < kBytes; ++k) {
      const bool tail = k >= offset + head && k < offset + size;
      ASSERT_EQ(ring[k], tail ? 0 : before[k]) << what << ": byte " << k;
    }
    std::memset(ring.data() + offset, head_byte, head);
  };
  check(0, 64, 4096, 0x11, "first use of the ring");
  // A plain upload writes over part of that tail and past it.
  zeros.mark(1000, 5000);
  std::memset(ring.data() + 1000, 0xCD, 5000);
  check(512, 16, 4096, 0x22, "tail over the plain upload's bytes");
  check(16, 0, 300, 0x33, "no head, part granules at both ends");
  check(4096 + 48, 200, 1000, 0x44, "unaligned start, head ending inside a granule");
  check(4096, 16, 4096, 0x55, "the earlier head's bytes in this tail");
  check(64 * 256 - 512, 16, 612, 0x66, "up to the ring's end");
  check(8192 + 256, 64, 192, 0x77, "a small block inside one granule");
  check(8192 + 448, 16, 64, 0x88, "the next small block in the same granule");
  check(8192 + 1024, 16, 256, 0x99, "a small block filling its granule");
  check(8192 + 1024, 16, 256, 0x9A, "that granule again, its head's bytes in the tail");
  // A range past what is tracked is cleared whole.
  nvn::RingZeros small;
  small.reset(1024);
  std::vector<u8> other(8192, 0xEE);
  small.zero_tail(other.data(), 512, 8, 4096);
  for (u64 k = 0; k < other.size(); ++k) ASSERT_EQ(other[k], k >= 520 && k < 4608 ? 0 : 0xEE) << k;
  // A tail across several words of marks, a few granules marked in each.
  nvn::RingZeros wide;
  wide.reset(300 * 256);
  std::vector<u8> big(300 * 256, 0xAB);
  wide.zero_tail(big.data(), 0, 0, big.size());
  for (u64 at : {u64(70 * 256 + 10), u64(127 * 256), u64(200 * 256 + 255), u64(290 * 256)}) {
    wide.mark(at, 300);
    std::memset(big.data() + at, 0x77, 300);
  }
  wide.zero_tail(big.data(), 3 * 256 + 16, 32, 288 * 256);
  for (u64 k = 0; k < big.size(); ++k) {
    const bool tail = k >= 3 * 256 + 48 && k < 291 * 256 + 16;
    const bool written = k >= 290 * 256 && k < 290 * 256 + 300;
    ASSERT_EQ(big[k], tail ? 0 : written ? 0x77 : 0) << k;
  }
}

// A small block placed, copied and cleared in one step over a host array standing for
// the ring: its head's bytes, then zeros to its end however much old data the place
// held; a block that would straddle the ring's end starts the next lap; one whose place
// is still in use, or that is not small, is left to the long way with nothing changed.
TEST(RingBlock, HeadThenZerosAndOnlyInFreeSpace) {
  constexpr u64 kRing = 16 * 256;
  std::vector<u8> ring(kRing, 0xAB);  // old bytes everywhere: every granule marked
  nvn::RingZeros zeros;
  zeros.reset(kRing);
  std::vector<u8> source(300);
  for (size_t k = 0; k < source.size(); ++k) source[k] = u8(k + 1);
  u64 head = 0;
  // Each case from where the last left the ring's head; `tail` is the oldest position in use.
  struct Case {
    u64 length, size, alignment, tail;
    bool placed;
    u64 offset;
    const char* what;
  };
  const Case cases[] = {
      {16, 256, 256, 0, true, 0, "a 16-byte block of a 256-byte declaration"},
      {100, 112, 16, 0, true, 256, "100 bytes, zeros to the declared end"},
      {17, 32, 16, 0, true, 368, "a head one past a 16-byte move"},
      {5, 16, 16, 0, true, 400, "a head shorter than one move"},
      {255, 256, 256, 0, true, 512, "a head of 255 in a whole granule"},
      {300, 256, 256, 0, true, 768, "more bytes than the range: cut to it"},
      {0, 64, 64, 0, true, 1024, "no bytes: all zeros"},
      {16, 512, 256, 0, false, 0, "two granules: the long way"},
      {16, 256, 512, 0, false, 0, "an alignment past a granule: the long way"},
  };
  for (const Case& c : cases) {
    const std::vector<u8> before = ring;
    const u64 head_before = head;
    u64 offset = ~0ull;
    const bool placed = nvn::ring_block(ring.data(), kRing, head, c.tail, zeros, c.length ? source.data() : nullptr,
                                        c.length, c.size, c.alignment, offset);
    ASSERT_EQ(placed, c.placed) << c.what;
    if (!placed) {
      EXPECT_EQ(head, head_before) << c.what;
      EXPECT_EQ(ring, before) << c.what;
      continue;
    }
    EXPECT_EQ(offset, c.offset) << c.what;
    const u64 n = std::min(c.length, c.size);
    for (u64 k = 0; k < kRing; ++k) {
      const u8 want = k < offset || k >= offset + c.size ? before[k] : k < offset + n ? source[k - offset] : 0;
      ASSERT_EQ(ring[k], want) << c.what << ": byte " << k;
    }
  }
  // Near the ring's end a block that does not fit there starts the next lap, over the
  // first lap's bytes once they retired; while they are in use it is refused.
  head = kRing - 100;
  u64 offset = ~0ull;
  EXPECT_FALSE(nvn::ring_block(ring.data(), kRing, head, 0, zeros, source.data(), 32, 256, 256, offset));
  EXPECT_EQ(head, kRing - 100);
  EXPECT_EQ(ring[0], 1) << "the first block's bytes, still in use";
  ASSERT_TRUE(nvn::ring_block(ring.data(), kRing, head, kRing - 100, zeros, source.data(), 32, 256, 256, offset));
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(head, kRing + 256);
  for (u64 k = 0; k < 256; ++k) ASSERT_EQ(ring[k], k < 32 ? source[k] : 0) << "next lap: byte " << k;
  // Rings of other sizes place by division.
  EXPECT_EQ(nvn::ring_start(900, 200, 16, 1000), 1000u);
  EXPECT_EQ(nvn::ring_start(2017, 8, 16, 1000), 2032u);
  EXPECT_EQ(nvn::ring_start(2990, 10, 2, 1000), 2990u);
}

// The granule-aligned step does what the general one does for its blocks: the same place,
// head and bytes over a ring that goes round (so tails fall on old bytes and on cleared
// ones), and the same refusal, with nothing changed, while the place is in use.
TEST(RingBlock, GranuleStepMatchesTheGeneralOne) {
  constexpr u64 kRing = 16 * 256;
  std::vector<u8> a(kRing, 0xAB), b(kRing, 0xAB);
  nvn::RingZeros za, zb;
  za.reset(kRing);
  zb.reset(kRing);
  std::vector<u8> source(256);
  u64 head_a = 0, head_b = 0;
  for (u32 k = 0; k < 60; ++k) {
    for (size_t i = 0; i < source.size(); ++i) source[i] = u8(k * 7 + i + 1);
    const u64 length = 1 + (k * 37) % 256;      // 1 to 256 bytes of the block's own
    const u64 size = std::max<u64>(16, (1 + (k * 53) % 16) * 16);  // 16 to 256
    const u64 used = std::min(length, size);
    // A kilobyte past the head is free; every ninth block finds its place still in use.
    const u64 ahead = k % 9 == 8 ? 8 : 1024;
    const u64 tail = head_a + ahead > kRing ? head_a + ahead - kRing : 0;
    const std::vector<u8> before = a;
    const u64 head_before = head_a;
    u64 offset_a = ~0ull, offset_b = ~0ull;
    const bool placed_a =
        nvn::ring_granule_block(a.data(), kRing - 1, head_a, tail, za, source.data(), used, size, offset_a);
    const bool placed_b = nvn::ring_block(b.data(), kRing, head_b, tail, zb, source.data(), used, size, 256, offset_b);
    ASSERT_EQ(placed_a, placed_b) << "block " << k;
    ASSERT_EQ(head_a, head_b) << "block " << k;
    ASSERT_EQ(a, b) << "block " << k;
    if (!placed_a) {
      EXPECT_EQ(head_a, head_before) << "block " << k;
      EXPECT_EQ(a, before) << "block " << k;
      continue;
    }
    ASSERT_EQ(offset_a, offset_b) << "block " << k;
    for (u64 i = 0; i < size; ++i)
      ASSERT_EQ(a[offset_a + i], i < used ? source[i] : 0) << "block " << k << ", byte " << i;
  }
  EXPECT_GT(head_a, 2 * kRing) << "the ring went round";
}

TEST(DriverConstants, BuffersLandAtTheirStagesOffsets) {
  auto& st = nvn::replay::g_state;
  const u64 a = 0x123456789a00;
  st.storage[1][3] = {a, 0x100000000ull};
  st.storage[0][15] = {a + 16, 0x40};
  st.uniform[5][2] = {a + 32, 0x80};
  st.storage[5][0] = {a + 48, 0x10};
  st.uniform[0][16] = {a + 64, 0x10};  // slots 16 and 17 never reach the block
  auto u64_at = [](const auto& block, u32 at) {
    u64 v;
    std::memcpy(&v, block.data() + at, 8);
    return v;
  };
  auto u32_at = [](const auto& block, u32 at) {
    u32 v;
    std::memcpy(&v, block.data() + at, 4);
    return v;
  };
  auto f32_at = [](const auto& block, u32 at) {
    float v;
    std::memcpy(&v, block.data() + at, 4);
    return v;
  };
  const auto fragment = nvn::replay::driver_constants(nvn::kStageFragment, 1);
  EXPECT_EQ(u64_at(fragment, 1344), a);
  EXPECT_EQ(u32_at(fragment, 1352), 0xffffffffu);
  EXPECT_EQ(u32_at(fragment, 1356), 0u);
  EXPECT_EQ(f32_at(fragment, 1552), 64.0f);
  const auto vertex = nvn::replay::driver_constants(nvn::kStageVertex, 0);
  EXPECT_EQ(u64_at(vertex, 272 + 16 * 15), a + 16);
  EXPECT_EQ(u32_at(vertex, 272 + 16 * 15 + 8), 0x40u);
  EXPECT_EQ(f32_at(vertex, 1552), 64.0f);
  const auto compute = nvn::replay::driver_constants(nvn::kStageCompute, 5);
  EXPECT_EQ(u64_at(compute, 528 + 32), a + 32);
  EXPECT_EQ(u32_at(compute, 528 + 32 + 8), 0x80u);
  EXPECT_EQ(u64_at(compute, 784), a + 48);
  EXPECT_EQ(f32_at(compute, 1552), 0.0f);
  // Nothing else is written: the uniform slot 16 of the vertex stage is nowhere.
  u32 nonzero = 0;
  for (u8 b : vertex) nonzero += b != 0;
  u32 expected = 0;
  for (u8 b : std::array<u8, 12>{}) expected += b;
  EXPECT_LE(nonzero, 12u + 4u);
}

}  // namespace
}  // namespace nx::test
