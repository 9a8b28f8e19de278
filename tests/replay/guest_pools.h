// Memory pools for replay tests, registered so that guest GPU addresses resolve through
// them, and guest memory that ends where a read past it would fault.
#pragma once
#include "nvn/front/nvn_memory_pool.h"
#include "runtime/types.h"

namespace nx::test {

// A pool object at guest address `object` over `size` bytes of host memory at `memory`
// (0: a virtual pool), with a GPU address range of its own.
nvn::MemoryPool& pool_at(u64 object, u64 memory, u64 size);
// `size` committed bytes at `base` followed by pages that are only reserved, so a read
// past the last byte faults; made once per base.
u8* region_end(u64 base, u64 size);
// A texture pool and a sampler pool made at these guest addresses and set as the replay
// state's pools.
void use_descriptor_pools(u64 textures, u64 samplers);

}  // namespace nx::test
