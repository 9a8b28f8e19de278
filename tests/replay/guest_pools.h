// Memory pools for replay tests, registered so that guest GPU addresses resolve through
// them, and guest memory that ends where a read past it would fault.
#pragma once
#include "nvn/front/nvn_memory_pool.h"
#include "runtime/types.h"
#include "tests/support/guest_objects.h"

namespace nx::test {

// `size` committed bytes at `base` followed by pages that are only reserved, so a read
// past the last byte faults; made once per base.
u8* region_end(u64 base, u64 size);
// A texture pool and a sampler pool made at these guest addresses and set as the replay
// state's pools.
void use_descriptor_pools(u64 textures, u64 samplers);

}  // namespace nx::test
