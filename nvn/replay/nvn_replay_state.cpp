#include "nvn/replay/nvn_replay_state.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "runtime/memory.h"

namespace nx::nvn::replay {

State g_state;
u64 g_pipeline_marks = 0;
u64 g_stats[kStatCount] = {};

namespace {

// Whether guest memory under a pool was released since the pool was made. A pool's answer
// is kept until the memory map changes: readers hold a MemoryUse while they read, so it
// cannot change under them.
bool pool_released(const MemoryPool& pool) {
  struct Seen {
    u64 size;
    bool released;
  };
  thread_local std::unordered_map<u64, Seen> t_seen;
  thread_local u64 t_generation = ~0ull;
  thread_local u64 t_last_memory = 0, t_last_size = 0;  // the pool asked last: most reads are of it
  thread_local bool t_last_released = false;
  const u64 generation = vm_generation();
  if (generation == t_generation && pool.memory == t_last_memory && pool.size == t_last_size) return t_last_released;
  if (generation != t_generation) {
    t_seen.clear();
    t_generation = generation;
  }
  auto [it, fresh] = t_seen.try_emplace(pool.memory, Seen{pool.size, false});
  if (fresh || it->second.size != pool.size) it->second = {pool.size, guest_released(pool.memory, pool.size)};
  t_last_memory = pool.memory;
  t_last_size = pool.size;
  t_last_released = it->second.released;
  return t_last_released;
}

// A byte of a pool, null when the guest memory under it was released.
u8* live_host(const MemoryPool& pool, u64 offset) {
  if (pool.memory) return pool_released(pool) ? nullptr : pool_host(pool, offset);
  u8* host = pool_host(pool, offset);
  return host && guest_released(reinterpret_cast<u64>(host), 1) ? nullptr : host;
}

}  // namespace

u8* guest_bytes(u64 gpu) {
  u64 offset = 0;
  MemoryPool* pool = pool_at_gpu(gpu, &offset);
  return pool ? live_host(*pool, offset) : nullptr;
}

u64 guest_extent(u64 gpu) {
  u64 offset = 0;
  MemoryPool* pool = pool_at_gpu(gpu, &offset);
  if (!pool || offset >= pool->size) return 0;
  const u64 to_end = pool->size - offset;
  if (pool->memory) return pool_released(*pool) ? 0 : to_end;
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
  const u64 extent = std::min({it->second.size - into, to_end, in_physical});
  return guest_released(physical.memory + it->second.offset + into, extent) ? 0 : extent;
}

u8* guest_span(u64 gpu, u64 size) {
  if (size == 0) return nullptr;
  u64 offset = 0;
  MemoryPool* pool = pool_at_gpu(gpu, &offset);
  if (!pool || size > pool->size - offset) return nullptr;
  u8* first = live_host(*pool, offset);
  if (!first) return nullptr;
  // A virtual pool's range may be backed by more than one mapping.
  if (!pool->memory && (pool_host(*pool, offset + size - 1) != first + size - 1 ||
                        guest_released(reinterpret_cast<u64>(first), size)))
    return nullptr;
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
