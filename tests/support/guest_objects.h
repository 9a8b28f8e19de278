// Guest objects for the device test fixtures.
// Header only: the support library links nothing of the runtime.
#pragma once
#include <memory>
#include <mutex>

#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "runtime/types.h"

namespace nx::test {

// A pool object at guest address `object` over `size` bytes of host memory at `memory`
// (0: a virtual pool), with a GPU address range of its own, registered so that GPU
// addresses in it resolve.
inline nvn::MemoryPool& pool_at(u64 object, u64 memory, u64 size) {
  nvn::MemoryPool& pool = nvn::make<nvn::MemoryPool>(object);
  pool.memory = memory;
  pool.size = size;
  pool.gpu = nvn::gpu_alloc(size);
  nvn::pool_register(&pool);
  return pool;
}

// Takes the texture out of the registry and destroys it now, outside the registry's
// lock; nothing when there is none.
inline void drop_texture(u64 handle) {
  std::unique_ptr<nvn::Object> object;
  {
    std::unique_lock<nvn::ObjectsLock> hold(nvn::objects_lock());
    auto it = nvn::objects().find(handle);
    if (it == nvn::objects().end()) return;
    object = std::move(it->second);
    nvn::objects().erase(it);
  }
  object.reset();
}

}  // namespace nx::test
