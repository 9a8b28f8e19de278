// The guest memory map: fixed regions, the region map and kernel blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/plat.h"
#include "runtime/memory.h"

namespace {

using nx::u32;
using nx::u64;

// Expected answer for one region query: base and size locate the record that holds the address,
// and state and perm are compared as the raw numbers the query returns.
struct Want {
  u64 base, size;
  u32 state, perm;
};

// Checks the blocking vm_query field by field, then requires vm_try_query to succeed and return
// the same bytes, so the two query paths cannot drift apart.
void expect_region(u64 addr, Want w) {
  nx::VmRegion r = nx::vm_query(addr);
  EXPECT_EQ(r.base, w.base) << std::hex << "query " << addr;
  EXPECT_EQ(r.size, w.size) << std::hex << "query " << addr;
  EXPECT_EQ(r.state, w.state) << std::hex << "query " << addr;
  EXPECT_EQ(r.perm, w.perm) << std::hex << "query " << addr;
  nx::VmRegion t{};
  ASSERT_TRUE(nx::vm_try_query(addr, t));  // nobody holds the map: the same answer
  EXPECT_EQ(std::memcmp(&t, &r, sizeof t), 0) << std::hex << "try-query " << addr;
}

class Memory : public ::testing::Test {
 protected:
  // A second memory_init keeps the map (see SecondInitKeepsTheMapAndReservations), so records set
  // by earlier tests in the same process stay in place for later ones.
  void SetUp() override { nx::memory_init(); }
};

// The fresh records tile the space with no gaps: [0, 0x8000000), then 0x8000000 + 0x57F8000000 =
// 0x5800000000, then 0x5800000000 + 0x1100000000 = 0x6900000000, then 0x6900000000 + 0x1700000000
// = 0x8000000000, whose last byte 0x7FFFFFFFFF is the final query.
TEST_F(Memory, FreshMapAnswersTheWorkedQueries) {
  expect_region(0x1000, {0, 0x8000000, 0, 0});
  expect_region(0x4000000000, {0x8000000, 0x57F8000000, 16, 0});
  expect_region(0x6000000000, {0x5800000000, 0x1100000000, 0, 0});
  expect_region(0x6A00000000, {0x6900000000, 0x1700000000, 16, 0});
  expect_region(0x7FFFFFFFFF, {0x6900000000, 0x1700000000, 16, 0});
}

// The record set before the second init reads back unchanged afterwards, so re-initialising
// neither clears the map nor fails on its own reservations.
TEST_F(Memory, SecondInitKeepsTheMapAndReservations) {
  nx::vm_set(0x5900000000, 0x1000, nx::kMemNormal, 3);
  nx::memory_init();
  expect_region(0x5900000000, {0x5900000000, 0x1000, 5, 3});
}

// Setting 0x200000 bytes inside [0x8000000, 0x5800000000) leaves three records: the two outer
// pieces keep the old state 16 and perm 0, and only the middle one takes the new values.
TEST_F(Memory, SettingTheMiddleOfARecordSplitsIt) {
  nx::vm_set(0x5000000000, 0x200000, nx::kMemNormal, 3);
  expect_region(0x4FFFFFFFFF, {0x8000000, 0x5000000000 - 0x8000000, 16, 0});
  expect_region(0x5000000000, {0x5000000000, 0x200000, 5, 3});
  expect_region(0x5000200000, {0x5000200000, 0x5800000000 - 0x5000200000, 16, 0});
}

// Freeing [0x5900008000, 0x5900018000) cuts 0x8000 bytes off the end of the shared record and
// 0x8000 off the start of the transferred one, and the freed record is exactly the 0x10000
// requested.
TEST_F(Memory, FreeingAcrossTwoRecordsTrimsBoth) {
  nx::vm_set(0x5900000000, 0x10000, nx::kMemShared, 3);
  nx::vm_set(0x5900010000, 0x10000, nx::kMemTransferred, 3);
  nx::vm_set(0x5900008000, 0x10000, nx::kMemFree, 0);
  expect_region(0x5900000000, {0x5900000000, 0x8000, 6, 3});
  expect_region(0x5900008000, {0x5900008000, 0x10000, 0, 0});
  expect_region(0x5900018000, {0x5900018000, 0x8000, 14, 3});
  expect_region(0x5900020000, {0x5900020000, 0x6900000000 - 0x5900020000, 0, 0});
}

// Two adjacent records with the same state and perm are not merged: the query at the second one
// still returns base 0x6800001000 and size 0x1000, not one 0x2000 record.
TEST_F(Memory, EqualNeighboursStaySeparateAndReplacingCoversSeveral) {
  nx::vm_set(0x6800000000, 0x1000, nx::kMemStack, 3);
  nx::vm_set(0x6800001000, 0x1000, nx::kMemStack, 3);
  expect_region(0x6800001000, {0x6800001000, 0x1000, 11, 3});
  nx::vm_set(0x6800000800, 0x1000, nx::kMemNormal, 3);  // covers the end of one, the start of the other
  // The replacing set trims both old records to 0x800 each and sits between them as one 0x1000
  // record.
  expect_region(0x6800000000, {0x6800000000, 0x800, 11, 3});
  expect_region(0x6800000800, {0x6800000800, 0x1000, 5, 3});
  expect_region(0x6800001800, {0x6800001800, 0x800, 11, 3});
}

// 5000 bytes round up to two 4096-byte pages, so consecutive blocks lie 8192 apart; the
// 0x10000-aligned block starts at the next multiple of 0x10000 at or after b + 8192.
TEST_F(Memory, KernelBlocksArePageRoundedZeroedAndWritable) {
  u64 a = nx::kernel_alloc(5000, 0x1000);
  u64 b = nx::kernel_alloc(5000, 0x1000);
  EXPECT_EQ(b - a, 8192u);
  EXPECT_GE(a, nx::kKernelBase);
  u64 c = nx::kernel_alloc(1, 0x10000);
  EXPECT_EQ(c % 0x10000, 0u);
  EXPECT_GE(c, b + 8192);
  // The returned guest address is used directly as a host pointer; all 8192 bytes read as zero,
  // including the 3192 rounding bytes past the 5000 asked for, and the memset would crash if the
  // block were not writable.
  auto* p = reinterpret_cast<unsigned char*>(a);
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(p[i], 0) << i;
  std::memset(p, 0xAB, 8192);
  // Kernel blocks are not in the region map.
  EXPECT_EQ(nx::vm_query(a).state, 16u);
}

// Committing, writing, decommitting and committing again reads zero, so decommit discards the
// contents; commit reports failure with false at 0x3000000000 instead of crashing.
TEST_F(Memory, CommitStaysInsideTheRegions) {
  EXPECT_TRUE(nx::commit(0x5000000000, 0x2000));
  *reinterpret_cast<volatile u64*>(0x5000001000) = 7;
  EXPECT_TRUE(nx::decommit(0x5000000000, 0x2000));
  EXPECT_TRUE(nx::commit(0x5000000000, 0x2000));
  EXPECT_EQ(*reinterpret_cast<volatile u64*>(0x5000001000), 0u);
  EXPECT_FALSE(nx::commit(0x3000000000, 0x1000));  // not ours
}

using MemoryDeath = Memory;

// Both sizes must end the process with code 1: kKernelSize + 1 cannot fit, and ~0ull - 0x800 =
// 0xFFFFFFFFFFFFF7FF would wrap past zero if rounded up to 0x1000, yet it is still reported as
// exhaustion.
TEST_F(MemoryDeath, ExhaustedKernelRegionIsFatal) {
  EXPECT_EXIT(nx::kernel_alloc(nx::kKernelSize + 1, 0x1000), ::testing::ExitedWithCode(1),
              "FATAL: kernel region exhausted");
  EXPECT_EXIT(nx::kernel_alloc(~0ull - 0x800, 0x1000), ::testing::ExitedWithCode(1),
              "FATAL: kernel region exhausted");
}

TEST(MemoryInit, ARegionInUseIsFatal) {
  // A plain TEST without the fixture, so memory_init runs only inside the child, after 0x1000
  // bytes at 0x5800100000 are taken; the message must carry the alias base in hex and its exit
  // code must be 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, no earlier reservation
  EXPECT_EXIT(
      {
        nx::plat::reserve(0x5800000000 + 0x100000, 0x1000);
        nx::memory_init();
      },
      ::testing::ExitedWithCode(1), "FATAL: cannot reserve alias at 5800000000 \\(\\+1000000000\\): the range is in use");
}

}  // namespace
