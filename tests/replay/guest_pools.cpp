/*
 * Commits guest memory regions that fault just past their end, once per base address, and makes a
 * texture pool and a sampler pool that the replay state then uses.
 */
#include "tests/replay/guest_pools.h"

#include <gtest/gtest.h>

#include <map>

#include "nvn/front/nvn_descriptor_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"

namespace nx::test {

u8* region_end(u64 base, u64 size) {
  static std::map<u64, u64> made;
  auto [it, fresh] = made.emplace(base, size);
  // Reserves 0x10000 more than it commits, so the pages right after `size` stay uncommitted and a
  // read past the end faults.
  if (fresh) EXPECT_TRUE(plat::reserve(base, size + 0x10000) && plat::commit(base, size)) << std::hex << base;
  EXPECT_EQ(it->second, size) << "one size per region";
  return reinterpret_cast<u8*>(base);
}

void use_descriptor_pools(u64 textures, u64 samplers) {
  nvn::make<nvn::DescriptorPool>(textures);
  nvn::make<nvn::DescriptorPool>(samplers);
  nvn::replay::g_state.texture_pool = textures;
  nvn::replay::g_state.sampler_pool = samplers;
}

}  // namespace nx::test
