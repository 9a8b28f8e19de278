// The host memory of the frame slots' command pools: blocks of every size and alignment
// the driver may ask for, slabs cut again once emptied, reallocation, and the driver really
// recording through it while the scene draws the same picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_pool_memory.h"
#include "nvn/replay/nvn_replay_state.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "tests/gamelib/data/scene_data.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/replay/pass_fixture.h"

namespace nx::test {
namespace {

bool aligned(const void* p, size_t alignment) { return (reinterpret_cast<uintptr_t>(p) & (alignment - 1)) == 0; }

TEST(PoolMemory, BlocksHoldTheirSizeAtTheirAlignment) {
  struct Case {
    size_t size, alignment;
  } cases[] = {{0, 8}, {1, 1}, {16, 8}, {17, 16}, {200, 8}, {512, 16}, {513, 8}, {4000, 16},
               {65536, 8}, {131072, 16}, {131073, 8}, {1 << 20, 16}, {48, 64}, {100, 256}, {5000, 4096}};
  nvn::PoolMemory memory;
  const VkAllocationCallbacks* cb = memory.callbacks();
  std::vector<std::pair<u8*, size_t>> held;
  for (const Case& c : cases) {
    u8* p = static_cast<u8*>(cb->pfnAllocation(cb->pUserData, c.size, c.alignment, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_TRUE(aligned(p, c.alignment < 16 ? 16 : c.alignment)) << c.size << " at " << c.alignment;
    std::memset(p, int(c.size & 0xff), c.size);
    held.push_back({p, c.size});
  }
  // No block overlaps another: each still holds its own bytes.
  for (const auto& [p, size] : held)
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], u8(size & 0xff)) << size;
  EXPECT_EQ(memory.live(), std::size(cases));
  for (const auto& [p, size] : held) cb->pfnFree(cb->pUserData, p);
  cb->pfnFree(cb->pUserData, nullptr);
  EXPECT_EQ(memory.live(), 0u);
}

// A slab is cut again once every block cut from it is freed, as the driver frees its
// commands at each reset, and never while one of its blocks (a command buffer, which
// outlives resets) is still held.
TEST(PoolMemory, EmptiedSlabsAreCutAgainAndHeldBlocksKeepTheirBytes) {
  nvn::PoolMemory memory;
  u8* kept = static_cast<u8*>(memory.allocate(1000, 8));
  ASSERT_NE(kept, nullptr);
  std::memset(kept, 0x5a, 1000);
  u64 slabs = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::pair<u8*, size_t>> held;
    for (size_t i = 0; i < 3000; ++i) {  // several slabs' worth
      const size_t size = 16 + (i * 37) % 600;
      u8* p = static_cast<u8*>(memory.allocate(size, i % 7 ? 8 : 64));
      ASSERT_NE(p, nullptr);
      std::memset(p, int(i & 0xff), size);
      held.push_back({p, size});
    }
    for (size_t i = 0; i < held.size(); ++i)
      for (size_t k = 0; k < held[i].second; ++k) ASSERT_EQ(held[i].first[k], u8(i & 0xff)) << i;
    EXPECT_EQ(memory.live(), held.size() + 1);
    // Freed out of order, as a reset frees whatever the buffers held.
    for (size_t i = 0; i < held.size(); i += 2) memory.release(held[i].first);
    for (size_t i = 1; i < held.size(); i += 2) memory.release(held[i].first);
    EXPECT_EQ(memory.live(), 1u);
    for (size_t k = 0; k < 1000; ++k) ASSERT_EQ(kept[k], 0x5a) << "round " << round;
    // The first round also filled the held block's slab, whose room is not cut again.
    if (round == 1) slabs = memory.slabs();
    if (round > 1) {
      EXPECT_EQ(memory.slabs(), slabs) << "round " << round;
    }
  }
  EXPECT_GT(slabs, 2u);
  EXPECT_EQ(memory.served(), 4 * 3000 + 1u);
  memory.release(kept);
  EXPECT_EQ(memory.live(), 0u);
}

TEST(PoolMemory, ReallocationKeepsTheBytes) {
  nvn::PoolMemory memory;
  const VkAllocationCallbacks* cb = memory.callbacks();
  auto re = [&](void* p, size_t size) {
    return static_cast<u8*>(cb->pfnReallocation(cb->pUserData, p, size, 16, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
  };
  u8* p = re(nullptr, 40);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 40; ++i) p[i] = u8(i);
  EXPECT_EQ(re(p, 48), p);  // within its room
  p = re(p, 3000);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(p[i], u8(i));
  for (int i = 40; i < 3000; ++i) p[i] = u8(i * 7);
  p = re(p, 400000);  // to a large block
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(p[i], u8(i < 40 ? i : i * 7));
  p = re(p, 20);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(p[i], u8(i));
  EXPECT_EQ(memory.live(), 1u);
  EXPECT_EQ(re(p, 0), nullptr);
  EXPECT_EQ(memory.live(), 0u);
}

using PoolMemoryVk = PassTest;

// The scene's frames are recorded through the slots' pools: the driver allocates its
// commands from them (the frames themselves are checked by the scene's own tests).
TEST_F(PoolMemoryVk, TheDriverRecordsThroughTheSlotPools) {
  const u64 before = nvn::frame_pool_allocations();
  const u64 performed = nvn::replay::g_stats[nvn::replay::kStatPerformed];
  const u64 work = (nvn_test::guest_block(0x91000) + 0xfff) & ~0xfffull;
  const u64 out = nvn_test::guest_block(64);
  CPU cpu = nvn_test::fresh_cpu();
  cpu.x[0] = work;
  cpu.x[1] = out;
  nx::call(cpu, nvn_test::main_symbol("scene_draws"));
  const u64 drawn = nvn::replay::g_stats[nvn::replay::kStatPerformed] - performed;
  ASSERT_EQ(drawn, scene::kFrames * std::size(scene::kDraws));
  // At least the draw itself is a command of its own.
  EXPECT_GE(nvn::frame_pool_allocations() - before, drawn);
}

}  // namespace
}  // namespace nx::test
