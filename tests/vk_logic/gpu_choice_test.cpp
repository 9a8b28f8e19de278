// The GPU choice rule, ring and arena placement, ring depth and write-back units:
// pure functions, no device.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_gpu_choice.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/replay/nvn_written.h"

namespace nx::nvn {
namespace {

TEST(PickGpu, Rules) {
  const std::vector<GpuCandidate> two = {{"Intel(R) UHD Graphics 770", 1}, {"NVIDIA GeForce RTX 4070", 2}};
  const std::vector<GpuCandidate> gpu123 = {{"Intel UHD", 1}, {"Radeon 123 Pro", 2}};
  // Each case gives the list, the wanted string (nullptr for unset), the index pick_gpu must
  // return, and whether the request counts as matched; e.g. "7" and "1x" fall back to index 1
  // unmatched, while "0" and "01" give 0 and 1 matched.
  struct Case {
    const std::vector<GpuCandidate>* list;
    const char* wanted;
    size_t index;
    bool matched;
  } cases[] = {
      {&two, nullptr, 1, true},        {&two, "", 1, true},           {&two, "integrated", 0, true},
      {&two, "INTEGRATED", 0, true},   {&two, "Discrete", 1, true},   {&two, "7", 1, false},
      {&two, "0", 0, true},            {&two, "1x", 1, false},        {&two, "123", 1, false},
      {&gpu123, "123", 1, true},       {&two, "geforce", 1, true},    {&two, "uhd", 0, true},
      {&two, "radeon", 1, false},      {&two, "01", 1, true},
  };
  for (const Case& c : cases) {
    // Starts opposite to the expectation, so a pick_gpu that never writes matched fails the second
    // check.
    bool matched = !c.matched;
    EXPECT_EQ(pick_gpu(*c.list, c.wanted, matched), c.index) << (c.wanted ? c.wanted : "(unset)");
    EXPECT_EQ(matched, c.matched) << (c.wanted ? c.wanted : "(unset)");
  }
  bool matched = false;
  // With nothing wanted, a one-entry list yields 0 and the cpu/igpu pair yields 1.
  EXPECT_EQ(pick_gpu({{"virtual", 3}}, nullptr, matched), 0u);
  EXPECT_EQ(pick_gpu({{"cpu", 4}, {"igpu", 1}}, nullptr, matched), 1u);
  EXPECT_EQ(pick_gpu({{"a", 1}}, "discrete", matched), 0u);
  // A "discrete" request that no candidate satisfies still returns 0 but leaves matched false.
  EXPECT_FALSE(matched);
}

TEST(MemoryFlags, Letters) {
  EXPECT_EQ(memory_flag_letters(0x1), "D");
  // Letters follow bit order: 0xF sets bits 0–3 for D, V, C and $, and 0x16 (bits 1, 2 and 4)
  // gives V, C, L.
  EXPECT_EQ(memory_flag_letters(0xF), "DVC$");
  EXPECT_EQ(memory_flag_letters(0x16), "VCL");
  EXPECT_EQ(memory_flag_letters(0), "");
}

TEST(UploadRing, PlacementNeverStraddlesTheEnd) {
  const u64 ring = 256ull << 20;
  // ring-100 plus 200 bytes would cross the ring's end, so placement jumps to the next lap's
  // start.
  EXPECT_EQ(ring_place(ring - 100, 200, 16, ring), ring);  // next lap
  EXPECT_EQ(ring_place(ring, 64, 16, ring), ring);          // exactly at a lap: offset 0
  EXPECT_EQ(ring_place(3 * ring - 100, 100, 4, ring), 3 * ring - 100);
  EXPECT_EQ(ring_place(17, 8, 256, ring), 256u);
  EXPECT_EQ(ring_place(17, 8, 1, ring), 17u);
  // A whole-ring block at ring+5 cannot fit in what remains of that lap, so it starts at 2 * ring.
  EXPECT_EQ(ring_place(ring + 5, ring, 1, ring), 2 * ring);
}

TEST(UploadArena, FullArenaDoesNotStartOver) {
  u64 offset = 0;
  EXPECT_TRUE(sync_place(0, 64, 16, 1024, offset));
  EXPECT_EQ(offset, 0u);
  // 65 rounds up to the next multiple of 16, which is 80.
  EXPECT_TRUE(sync_place(65, 64, 16, 1024, offset));
  EXPECT_EQ(offset, 80u);
  EXPECT_TRUE(sync_place(960, 64, 16, 1024, offset));
  // 961 rounds up to 976, and 976 + 64 = 1040 exceeds 1024; 960 + 64 fitted exactly.
  EXPECT_FALSE(sync_place(961, 64, 16, 1024, offset));
  EXPECT_FALSE(sync_place(0, 1025, 16, 1024, offset));
  EXPECT_FALSE(sync_place(1020, ~0ull - 8, 16, 1024, offset));  // no wrap-around of the sum
}

TEST(Ring, Depth) {
  struct Case {
    int value;
    u32 n;
  } cases[] = {{0, 2}, {1, 2}, {-3, 2}, {2, 2}, {3, 3}, {4, 4}, {9, 4}};
  // Depth stays within 2..4: 0, 1 and negatives give 2, and 9 gives 4.
  for (const Case& c : cases) EXPECT_EQ(ring_depth(c.value), c.n) << c.value;
}

TEST(WriteBack, OnlyChangedUnitsReachGuestMemory) {
  // 20 bytes: two 8-byte units and four single bytes.
  std::vector<u8> snapshot(20, 0), gpu(20, 0), guest(20, 7);
  gpu[1] = 1;   // first unit, low half changed
  gpu[17] = 9;  // a tail byte changed
  WriteBack wb{gpu.data(), guest.data(), 20, std::make_shared<std::vector<u8>>(snapshot)};
  apply_write_back(wb);
  // Only bytes 0..3, which hold the changed byte 1, and the single tail byte 17 are copied; every
  // other byte keeps the guest's 7.
  const std::vector<u8> expected = {0, 1, 0, 0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 9, 7, 7};
  EXPECT_EQ(guest, expected);

  // Without a snapshot, or with a short one, everything is copied.
  std::vector<u8> all(20, 7);
  apply_write_back(WriteBack{gpu.data(), all.data(), 20, nullptr});
  EXPECT_EQ(all, gpu);
  std::vector<u8> short_snap(20, 7);
  // An 8-byte snapshot is shorter than the 20 bytes, so the whole range is copied, as with no
  // snapshot.
  apply_write_back(WriteBack{gpu.data(), short_snap.data(), 20, std::make_shared<std::vector<u8>>(8, 0)});
  EXPECT_EQ(short_snap, gpu);
}

}  // namespace
}  // namespace nx::nvn
