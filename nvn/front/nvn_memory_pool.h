// Guest memory pools: each has an NVN GPU address range of its own, from 0x100000000 up,
// 64 KiB aligned with a 64 KiB gap after it; GPU addresses map back to pools and bytes.
#pragma once
#include <map>

#include "nvn/front/nvn_object.h"
#include "runtime/types.h"

namespace nx::nvn {

class MemoryPool : public Object {
 public:
  struct Mapping {
    u64 pool = 0;  // guest address of the physical pool object
    u64 offset = 0;
    u64 size = 0;
  };
  ~MemoryPool() override;

  u64 memory = 0;  // guest (= host) address of its storage; 0 for a virtual pool
  u64 size = 0;
  u32 flags = 0;
  u64 gpu = 0;                      // 0 when no range could be given
  bool read_only = false;           // storage the GPU never reaches: kept out of the GPU map
  std::map<u64, Mapping> mappings;  // virtual pools: by virtual offset
};

// The next GPU range for size bytes; 0 (and one log line) when it would run past 2^63.
u64 gpu_alloc(u64 size);
void pool_register(MemoryPool* pool);
void pool_unregister(MemoryPool* pool);
// The pool whose GPU range holds address, and the offset inside it (out untouched on a miss).
MemoryPool* pool_at_gpu(u64 address, u64* offset);
// Raised whenever a pool is registered or unregistered: GPU addresses may resolve elsewhere.
u64 pools_generation();
// The host pointer of a byte of the pool; for a virtual pool through its mappings (takes
// the registry lock exclusively: never call it holding that lock).
u8* pool_host(const MemoryPool& pool, u64 offset);
// The same for callers that already hold the registry lock exclusively.
u8* pool_host_locked(const MemoryPool& pool, u64 offset);
// The host pointer of a byte of the pool and in `extent` how many bytes from it on lie in
// the storage that holds it (a virtual pool's, that of the physical pool it maps to):
// null and 0 past the pool or outside every mapping. Takes the lock as pool_host does.
u8* pool_span(const MemoryPool& pool, u64 offset, u64& extent);

}  // namespace nx::nvn
