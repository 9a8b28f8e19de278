// The handle table and the kernel's shared state.
#include "runtime/kernel.h"

#include "platform/os/plat.h"
#include "runtime/log.h"
#include "runtime/thread.h"

namespace nx {

namespace kstate {
KernelLock g_k;
std::unordered_map<u32, std::shared_ptr<KObject>> g_handles;
u32 g_next_handle = kFirstHandle;
u64 g_next_thread_id = kFirstThreadId;
std::atomic<u64> g_heap_size{0};
std::vector<KThread*> g_sync_waiters;
std::vector<KThread*> g_mutex_waiters;
std::vector<KThread*> g_cv_waiters;
std::vector<KThread*> g_addr_waiters;
std::vector<std::weak_ptr<KThread>> g_all;
std::mutex g_all_lock;
thread_local KThread* t_self = nullptr;
}  // namespace kstate

using namespace kstate;

u32 handle_add(std::shared_ptr<KObject> object) {
  std::lock_guard<KernelLock> lk(g_k);
  // Handles are never reused; the pseudo-handles start at 0xFFFF8000, so the
  // table must stop short of them rather than wrap into old handles.
  if (g_next_handle >= kCurrentThreadHandle) fatal("kernel: out of handles");
  u32 h = g_next_handle++;
  g_handles[h] = std::move(object);
  return h;
}

std::shared_ptr<KObject> handle_get(u32 handle) {
  std::lock_guard<KernelLock> lk(g_k);
  if (handle == kCurrentThreadHandle) {
    if (!t_self) return nullptr;
    return t_self->shared_from_this();
  }
  auto it = g_handles.find(handle);
  return it == g_handles.end() ? nullptr : it->second;
}

void handle_close(u32 handle) {
  std::shared_ptr<KObject> last;  // destroyed after the lock is released
  std::lock_guard<KernelLock> lk(g_k);
  auto it = g_handles.find(handle);
  if (it == g_handles.end()) return;
  last = std::move(it->second);
  g_handles.erase(it);
}

void notify_all() {
  std::lock_guard<KernelLock> lk(g_k);
  // The waker holds the kernel lock, which each sleeper held while it checked, so
  // no sleeper can be between its check and its sleep here.
  for (KThread* t : g_sync_waiters) t->wake.notify_all();
}

KThread* self_thread() { return t_self; }

CPU* current_cpu() { return t_self ? &t_self->cpu : nullptr; }

u64 heap_size() { return g_heap_size.load(); }

u64 ticks_from_ns(u64 ns) {
  return static_cast<u64>(static_cast<unsigned __int128>(ns) * 192u / 10000u);
}

u64 system_tick() { return ticks_from_ns(plat::monotonic_ns()); }

}  // namespace nx
