#include "nvn/replay/nvn_replay_state.h"

#include <algorithm>
#include <mutex>

#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"

namespace nx::nvn::replay {

State g_state;
u64 g_stats[kStatCount] = {};

u8* guest_bytes(u64 gpu) {
  u64 offset = 0;
  MemoryPool* pool = pool_at_gpu(gpu, &offset);
  return pool ? pool_host(*pool, offset) : nullptr;
}

u64 guest_extent(u64 gpu) {
  u64 offset = 0;
  MemoryPool* pool = pool_at_gpu(gpu, &offset);
  if (!pool || offset >= pool->size) return 0;
  const u64 to_end = pool->size - offset;
  if (pool->memory) return to_end;
  ObjectsLock& lock = objects_lock();
  lock.lock_quiet();
  struct Release {
    ObjectsLock& l;
    ~Release() { l.unlock(); }
  } release{lock};
  auto it = pool->mappings.upper_bound(offset);
  if (it == pool->mappings.begin()) return 0;
  --it;
  const u64 into = offset - it->first;
  if (into >= it->second.size || !pool_host_locked(*pool, offset)) return 0;
  // The mapping may run past its physical pool (made again smaller since): stop there.
  const MemoryPool& physical = static_cast<const MemoryPool&>(*objects().find(it->second.pool)->second);
  const u64 in_physical = physical.size - (it->second.offset + into);
  return std::min({it->second.size - into, to_end, in_physical});
}

u8* guest_span(u64 gpu, u64 size) {
  if (size == 0) return nullptr;
  u64 offset = 0;
  MemoryPool* pool = pool_at_gpu(gpu, &offset);
  if (!pool || size > pool->size - offset) return nullptr;
  u8* first = pool_host(*pool, offset);
  if (!first) return nullptr;
  // A virtual pool's range may be backed by more than one mapping.
  if (!pool->memory && pool_host(*pool, offset + size - 1) != first + size - 1) return nullptr;
  return first;
}

u8* guest_span_clamped(u64 gpu, u64& size) {
  u64 offset = 0;
  MemoryPool* pool = pool_at_gpu(gpu, &offset);
  if (!pool) return nullptr;
  if (size > pool->size - offset) size = pool->size - offset;
  return guest_span(gpu, size);
}

}  // namespace nx::nvn::replay
