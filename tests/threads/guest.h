// Guest-side helpers for the thread tests: threads running host closures through a
// thunk, and the guest SDK's mutex and condition-variable protocol over the kernel.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/cpu.h"
#include "runtime/kernel_lock.h"
#include "runtime/thread.h"

namespace nx::test {

// Reserves guest memory and makes the calling test thread the main guest thread (once).
void guest_setup();

struct Guest {
  std::shared_ptr<KThread> thread;
  std::unique_ptr<std::function<void(CPU&)>> body;
  u32 handle() const { return thread->handle; }
};

// A guest thread whose entry runs `body` on its register file.
Guest spawn(std::function<void(CPU&)> body, bool start = true);
// Waits (as the calling guest thread) until the thread has exited; false after 60 s
// (only a hung thread takes that long, however loaded the machine).
bool join(const Guest& g);
// Polls until pred() holds under the kernel lock; false after 60 s.
bool eventually(const std::function<bool()>& pred);
// As eventually, but returns holding the kernel lock once pred() holds (not owning it
// when it never did), so what pred saw stays so until the caller lets go.
std::unique_lock<KernelLock> locked_when(const std::function<bool()>& pred);

// The guest SDK's side of a mutex word and a condition-variable word.
void guest_lock(u32* mutex, u32 tag);
void guest_unlock(u32* mutex, u32 tag);
// Returns the kernel's result; the caller owns the mutex afterwards either way.
u32 guest_cond_wait(u32* mutex, u32* key, u32 tag, s64 timeout);

inline u32 my_tag() { return self_thread()->handle; }
inline u64 addr(const void* p) { return reinterpret_cast<u64>(p); }
inline u32 load(const u32* w) { return std::atomic_ref<u32>(*const_cast<u32*>(w)).load(); }

}  // namespace nx::test
