// The NVN GPU address space and the memory-pool entry points.
#include "nvn/front/nvn_memory_pool.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>

#include "nvn/device/nvn_frames.h"
#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_command_memory.h"
#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_pool_textures.h"
#include "nvn/front/nvn_trace.h"
#include "nvn/front/nvn_worker.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::nvn {
namespace {

using ull = unsigned long long;

constexpr u64 kGpuLimit = u64(1) << 63;
// NVN memory-pool flags.
constexpr u32 kPoolGpuNoAccess = 0x8, kPoolPhysical = 0x100;

std::mutex g_gpu_lock;
u64 g_gpu_next = 0x100000000;
std::map<u64, MemoryPool*> g_pools_by_gpu;
std::atomic<u64> g_pools_generation{1};

struct Hit {
  u64 generation;
  u64 start;
  u64 size;
  MemoryPool* pool;
};
thread_local Hit t_hits[8];
thread_local u64 t_next_hit = 0;

// Callers hold g_gpu_lock.
void unregister_locked(MemoryPool* pool, bool only_if_this) {
  auto it = g_pools_by_gpu.find(pool->gpu);
  if (it != g_pools_by_gpu.end() && (!only_if_this || it->second == pool)) g_pools_by_gpu.erase(it);
  g_pools_generation.fetch_add(1, std::memory_order_acq_rel);
}

// Whether the storage the builder names may back a pool: all of it readable guest memory,
// and writable wherever the GPU may write, which is everywhere but in a pool the GPU
// cannot reach. A physical pool is reached through the virtual pools that map it.
bool storage_checked(const MemoryPool& pool, bool& writable) {
  writable = true;
  if (!pool.memory) return true;  // a virtual pool: its pages are other pools' storage
  if (!guest_array("MemoryPoolInitialize", pool.memory, 1, pool.size)) return false;
  writable = guest_writable(pool.memory, pool.size);
  const bool gpu_writes = !(pool.flags & kPoolGpuNoAccess) || (pool.flags & kPoolPhysical);
  return writable || !gpu_writes || guest_output("MemoryPoolInitialize", pool.memory, pool.size);
}

void MemoryPoolInitialize(CPU& cpu) {
  u64 address = cpu.x[0], builder = cpu.x[1];
  // A pool initialised again without a finaliser leaves the GPU map now, as a finalised
  // one does: nothing may resolve its range to an object that is going away.
  if (MemoryPool* old = get<MemoryPool>(address)) pool_unregister(old);
  MemoryPool& pool = make<MemoryPool>(address);
  pool.memory = guest_call(cpu, real_proc(cpu, "nvnMemoryPoolBuilderGetMemory"), {builder});
  pool.size = guest_call(cpu, real_proc(cpu, "nvnMemoryPoolBuilderGetSize"), {builder});
  pool.flags = u32(guest_call(cpu, real_proc(cpu, "nvnMemoryPoolBuilderGetFlags"), {builder}));
  bool writable = true;
  if (!storage_checked(pool, writable)) {
    // Refused: no storage and no GPU range, so nothing ever reads or writes through it.
    pool.memory = 0;
    cpu.x[0] = 0;
    return;
  }
  pool.gpu = gpu_alloc(pool.size);
  // Storage the GPU cannot reach and the guest cannot write stays out of the GPU map, so
  // no replay writes into it.
  pool.read_only = !writable;
  if (pool.gpu && writable) pool_register(&pool);
  if (g_trace)
    log("nvn: pool %llx: memory %llx size %llx flags %x gpu %llx", (ull)address, (ull)pool.memory, (ull)pool.size,
        pool.flags, (ull)pool.gpu);
  // A pool without a GPU range cannot be used: the guest hears that it failed.
  cpu.x[0] = pool.gpu ? 1 : 0;
}

void MemoryPoolFinalize(CPU& cpu) {
  u64 address = cpu.x[0];
  wait_submits_so_far(3);
  worker_finish();
  gpu_wait(gpu_write_back_serial());
  if (MemoryPool* pool = get<MemoryPool>(address)) {
    pool_unregister(pool);
    command_memory_released(pool->gpu, pool->size);
  }
  destroy(address);
}

void MemoryPoolMap(CPU& cpu) {
  MemoryPool* pool = get<MemoryPool>(cpu.x[0]);
  cpu.x[0] = pool ? pool->memory : 0;
}

void MemoryPoolMapVirtual(CPU& cpu) {
  static std::atomic<int> logged{0};
  u64 address = cpu.x[0];
  u32 count = u32(cpu.x[1]);
  const u8* requests = reinterpret_cast<const u8*>(cpu.x[2]);
  if (requests && !guest_array("MapVirtual", cpu.x[2], count, 40)) {
    cpu.x[0] = 0;
    return;
  }
  MemoryPool* pool = get<MemoryPool>(address);
  bool all = true;
  for (u32 i = 0; i < count && requests; ++i) {
    struct Request {
      u64 physical_pool, physical_offset, virtual_offset, size;
      u32 storage_class;
    } r;
    std::memcpy(&r, requests + u64(i) * 40, 36);
    if (logged.fetch_add(1, std::memory_order_relaxed) < 4)
      log("nvn: map virtual %llx: phys pool %llx +%llx -> virtual +%llx size %llx (class %x)", (ull)address,
          (ull)r.physical_pool, (ull)r.physical_offset, (ull)r.virtual_offset, (ull)r.size, r.storage_class);
    if (!pool) continue;
    std::unique_lock<ObjectsLock> hold(objects_lock());
    if (!r.physical_pool) {
      pool->mappings.erase(r.virtual_offset);
      continue;
    }
    // Pages are mapped only from inside the physical pool: a mapping past its end would
    // hand out whatever host memory lies beyond.
    auto found = objects().find(r.physical_pool);
    auto* physical = found == objects().end() ? nullptr : dynamic_cast<MemoryPool*>(found->second.get());
    if (physical && physical->memory &&
        (r.physical_offset > physical->size || r.size > physical->size - r.physical_offset)) {
      all = false;
      log("nvn: map virtual %llx: %llx bytes at +%llx do not fit physical pool %llx of %llx bytes: refused",
          (ull)address, (ull)r.size, (ull)r.physical_offset, (ull)r.physical_pool, (ull)physical->size);
      continue;
    }
    pool->mappings[r.virtual_offset] = {r.physical_pool, r.physical_offset, r.size};
  }
  cpu.x[0] = all ? 1 : 0;
}

void MemoryPoolGetBufferAddress(CPU& cpu) {
  MemoryPool* pool = get<MemoryPool>(cpu.x[0]);
  cpu.x[0] = pool ? pool->gpu : 0;
}

void MemoryPoolGetSize(CPU& cpu) {
  MemoryPool* pool = get<MemoryPool>(cpu.x[0]);
  cpu.x[0] = pool ? pool->size : 0;
}

void MemoryPoolGetFlags(CPU& cpu) {
  MemoryPool* pool = get<MemoryPool>(cpu.x[0]);
  cpu.x[0] = pool ? pool->flags : 0;
}

// Buffer bytes are read from guest memory at replay: only textures with an image need
// to hear that their memory changed.
void MemoryPoolFlushMappedRange(CPU& cpu) {
  u64 address = cpu.x[0], offset = cpu.x[1], size = cpu.x[2];
  u64 end = offset + size < offset ? ~u64(0) : offset + size;
  std::unique_lock<ObjectsLock> hold(objects_lock());
  auto placed = pool_textures().find(address);
  if (placed == pool_textures().end()) return;
  for (u64 t : placed->second) {
    auto it = objects().find(t);
    if (it == objects().end()) continue;
    auto* texture = dynamic_cast<Texture*>(it->second.get());
    if (!texture || !texture->image.load()) continue;
    u64 texture_end = texture->offset + texture->storage_size;
    if (texture->offset < end && offset < texture_end) texture->stale.store(1, std::memory_order_release);
  }
}

void MemoryPoolInvalidateMappedRange(CPU&) {
  wait_submits_so_far(2);
  worker_finish();
  gpu_wait(gpu_write_back_serial());
}

HleRegistrar g_initialize("nvnMemoryPoolInitialize", entry_point<MemoryPoolInitialize, Touches::guest>);
HleRegistrar g_finalize("nvnMemoryPoolFinalize", entry_point<MemoryPoolFinalize, Touches::host>);
HleRegistrar g_map("nvnMemoryPoolMap", entry_point<MemoryPoolMap, Touches::host>);
HleRegistrar g_map_virtual("nvnMemoryPoolMapVirtual", entry_point<MemoryPoolMapVirtual, Touches::guest>);
HleRegistrar g_buffer_address("nvnMemoryPoolGetBufferAddress", entry_point<MemoryPoolGetBufferAddress, Touches::host>);
HleRegistrar g_size("nvnMemoryPoolGetSize", entry_point<MemoryPoolGetSize, Touches::host>);
HleRegistrar g_flags("nvnMemoryPoolGetFlags", entry_point<MemoryPoolGetFlags, Touches::host>);
HleRegistrar g_flush("nvnMemoryPoolFlushMappedRange", entry_point<MemoryPoolFlushMappedRange, Touches::host>);
HleRegistrar g_invalidate("nvnMemoryPoolInvalidateMappedRange", entry_point<MemoryPoolInvalidateMappedRange, Touches::host>);

}  // namespace

// Whatever replaced it, a freed pool must not stay reachable through its range.
MemoryPool::~MemoryPool() {
  if (!gpu) return;
  std::lock_guard<std::mutex> hold(g_gpu_lock);
  unregister_locked(this, true);
}

u64 gpu_alloc(u64 size) {
  std::lock_guard<std::mutex> hold(g_gpu_lock);
  u64 start = g_gpu_next;
  if (size > kGpuLimit - start || kGpuLimit - start - size < 0x1ffff) {
    log("nvn: no GPU range for %#llx bytes: the address space is used up", (ull)size);
    return 0;
  }
  g_gpu_next = (start + size + 0x1ffff) & ~u64(0xffff);
  return start;
}

void pool_register(MemoryPool* pool) {
  std::lock_guard<std::mutex> hold(g_gpu_lock);
  g_pools_by_gpu[pool->gpu] = pool;
  g_pools_generation.fetch_add(1, std::memory_order_acq_rel);
}

void pool_unregister(MemoryPool* pool) {
  std::lock_guard<std::mutex> hold(g_gpu_lock);
  unregister_locked(pool, false);
}

u64 pools_generation() { return g_pools_generation.load(std::memory_order_acquire); }

MemoryPool* pool_at_gpu(u64 address, u64* offset) {
  u64 generation = g_pools_generation.load(std::memory_order_acquire);
  for (const Hit& h : t_hits) {
    if (h.generation == generation && h.pool && address - h.start < h.size) {
      if (offset) *offset = address - h.start;
      return h.pool;
    }
  }
  std::lock_guard<std::mutex> hold(g_gpu_lock);
  auto it = g_pools_by_gpu.upper_bound(address);
  if (it == g_pools_by_gpu.begin()) return nullptr;
  --it;
  MemoryPool* pool = it->second;
  if (address - it->first >= pool->size) return nullptr;
  t_hits[t_next_hit++ & 7] = {g_pools_generation.load(std::memory_order_acquire), it->first, pool->size, pool};
  if (offset) *offset = address - it->first;
  return pool;
}

u8* pool_host_locked(const MemoryPool& pool, u64 offset) {
  if (pool.memory) return reinterpret_cast<u8*>(pool.memory + offset);
  auto it = pool.mappings.upper_bound(offset);
  if (it == pool.mappings.begin()) return nullptr;
  --it;
  const MemoryPool::Mapping& m = it->second;
  if (offset - it->first >= m.size) return nullptr;
  auto found = objects().find(m.pool);
  if (found == objects().end()) return nullptr;
  auto* physical = dynamic_cast<MemoryPool*>(found->second.get());
  if (!physical || !physical->memory || physical->read_only) return nullptr;
  // The physical pool may have been made again smaller since the mapping was made.
  const u64 at = m.offset + (offset - it->first);
  if (at < m.offset || at >= physical->size) return nullptr;
  return reinterpret_cast<u8*>(physical->memory + at);
}

u8* pool_host(const MemoryPool& pool, u64 offset) {
  if (pool.memory) return reinterpret_cast<u8*>(pool.memory + offset);
  std::unique_lock<ObjectsLock> hold(objects_lock());
  return pool_host_locked(pool, offset);
}

u8* pool_span(const MemoryPool& pool, u64 offset, u64& extent) {
  extent = 0;
  if (pool.memory) {
    if (offset >= pool.size) return nullptr;
    extent = pool.size - offset;
    return reinterpret_cast<u8*>(pool.memory + offset);
  }
  std::unique_lock<ObjectsLock> hold(objects_lock());
  u8* host = pool_host_locked(pool, offset);
  if (!host) return nullptr;
  // pool_host_locked found the mapping and its physical pool, and the byte inside it.
  auto it = std::prev(pool.mappings.upper_bound(offset));
  const auto* physical = static_cast<const MemoryPool*>(objects().find(it->second.pool)->second.get());
  extent = physical->memory + physical->size - reinterpret_cast<u64>(host);
  return host;
}

}  // namespace nx::nvn
