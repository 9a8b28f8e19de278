// NVN buffers: a range of a memory pool with its host and GPU address.
#include <mutex>

#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_trace.h"
#include "runtime/hle.h"

namespace nx::nvn {
namespace {

// Host record of one guest buffer, filled by BufferInitialize and read back one field at a time
// through the getter registrations below.
class Buffer : public Object {
 public:
  u64 pool = 0;
  u64 offset = 0;
  u64 size = 0;
  u64 host = 0;  // 0 when the pool was not registered
  // The pool's GPU address plus offset, or 0 when the pool is unknown or has no GPU address.
  u64 gpu = 0;
};

void BufferInitialize(CPU& cpu) {
  u64 address = cpu.x[0], builder = cpu.x[1];
  Buffer* buffer;
  {
    // The slot is replaced under the objects lock. An object already at this guest address goes to
    // defer_object instead of being destroyed here. Only the raw pointer is kept once the lock is
    // released.
    std::unique_lock<ObjectsLock> hold(objects_lock());
    std::unique_ptr<Object>& slot = objects()[address];
    if (slot) defer_object(std::move(slot));
    auto fresh = std::make_unique<Buffer>();
    buffer = fresh.get();
    slot = std::move(fresh);
  }
  // Pool, offset and size come from the guest's own builder getters, and these calls run after the
  // lock is dropped.
  u64 pool = guest_call(cpu, real_proc(cpu, "nvnBufferBuilderGetMemoryPool"), {builder});
  u64 offset = guest_call(cpu, real_proc(cpu, "nvnBufferBuilderGetMemoryOffset"), {builder});
  u64 size = guest_call(cpu, real_proc(cpu, "nvnBufferBuilderGetSize"), {builder});
  buffer->pool = pool;
  buffer->offset = offset;
  buffer->size = size;
  // When the pool handle is not a known MemoryPool, host and gpu stay 0, so Map and GetAddress
  // answer 0.
  if (MemoryPool* p = get<MemoryPool>(pool)) {
    buffer->host = reinterpret_cast<u64>(pool_host(*p, offset));
    buffer->gpu = p->gpu ? p->gpu + offset : 0;
  }
  cpu.x[0] = 1;
}

// One reader per field, chosen by the member pointer; an unknown buffer handle reads 0.
template <u64 Buffer::*field>
void getter(CPU& cpu) {
  Buffer* buffer = get<Buffer>(cpu.x[0]);
  cpu.x[0] = buffer ? buffer->*field : 0;
}

void BufferFinalize(CPU& cpu) { destroy(cpu.x[0]); }
void nothing(CPU&) {}

HleRegistrar g_initialize("nvnBufferInitialize", entry_point<BufferInitialize, Touches::host>);
HleRegistrar g_finalize("nvnBufferFinalize", entry_point<BufferFinalize, Touches::host>);
HleRegistrar g_map("nvnBufferMap", entry_point<getter<&Buffer::host>, Touches::host>);
HleRegistrar g_address("nvnBufferGetAddress", entry_point<getter<&Buffer::gpu>, Touches::host>);
HleRegistrar g_size("nvnBufferGetSize", entry_point<getter<&Buffer::size>, Touches::host>);
HleRegistrar g_pool("nvnBufferGetMemoryPool", entry_point<getter<&Buffer::pool>, Touches::host>);
HleRegistrar g_offset("nvnBufferGetMemoryOffset", entry_point<getter<&Buffer::offset>, Touches::host>);
// Flush and invalidate are accepted and do nothing.
HleRegistrar g_flush("nvnBufferFlushMappedRange", entry_point<nothing, Touches::host>);
HleRegistrar g_invalidate("nvnBufferInvalidateMappedRange", entry_point<nothing, Touches::host>);

}  // namespace
}  // namespace nx::nvn
