// Kernel objects, the handle table and the kernel state every guest-facing call shares.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/kernel_lock.h"
#include "runtime/types.h"

namespace nx {

// Base of everything the guest names by a handle. Always owned by shared pointers.
struct KObject {
  virtual ~KObject() = default;
  // Whether a wait on this object is satisfied now.
  virtual bool signaled() const { return false; }
  // Called on the one object that satisfied a wait.
  virtual void consume() {}
};

struct KThread;  // runtime/thread.h

// The flag behind an event. Both ends of an event pair share one state. Services
// set it from their own threads, so it is atomic; after setting it they call
// nx::notify_all() so waiters look again.
struct EventState {
  std::atomic<bool> signaled{false};
};

// One end of an event.
struct KEvent : KObject {
  explicit KEvent(std::shared_ptr<EventState> s) : state(std::move(s)) {}
  bool signaled() const override { return state && state->signaled.load(); }
  std::shared_ptr<EventState> state;
};

struct KTransferMemory : KObject {
  KTransferMemory(u64 a, u64 s) : address(a), size(s) {}
  u64 address;  // guest source of the transfer
  u64 size;
};

struct KSharedMemory : KObject {
  u64 size = 0;
  u64 backing = 0;  // where the owning service writes: kernel memory, then the guest's view
  std::string name;
};

// The calling thread's pseudo-handle.
constexpr u32 kCurrentThreadHandle = 0xFFFF8000;
constexpr u32 kFirstHandle = 0x10000;
constexpr u64 kFirstThreadId = 0x50;

// Console result codes the kernel answers with.
constexpr u32 kResultInvalidHandle = 0xE401;
constexpr u32 kResultTimedOut = 0xEA01;
constexpr u32 kResultCancelled = 0xEC01;
constexpr u32 kResultOutOfRange = 0xEE01;
constexpr u32 kResultInvalidEnum = 0xF001;
constexpr u32 kResultInvalidState = 0xFA01;
constexpr u32 kResultOutOfMemory = 0xD001;
constexpr u32 kResultInvalidMemoryState = 0xD401;  // a page is not in the state the call needs
constexpr u32 kResultInvalidPointer = 0xE601;      // a pointer argument names no usable memory

namespace kstate {

// Every change of kernel state, every wait and every wake-up happens under it.
// Lock order: the IPC lock before this one.
extern KernelLock g_k;
extern std::unordered_map<u32, std::shared_ptr<KObject>> g_handles;
extern u32 g_next_handle;       // from 0x10000, only grows
extern u64 g_next_thread_id;    // from 0x50
extern std::atomic<u64> g_heap_size;

// Threads waiting in the kernel, in arrival order.
extern std::vector<KThread*> g_sync_waiters;   // inside wait-synchronization
extern std::vector<KThread*> g_mutex_waiters;  // waiting to own a guest mutex
extern std::vector<KThread*> g_cv_waiters;     // waiting on a guest condition variable
extern std::vector<KThread*> g_addr_waiters;   // waiting on a guest address

// Every thread ever made; its own lock, never held while waiting.
extern std::vector<std::weak_ptr<KThread>> g_all;
extern std::mutex g_all_lock;

// The calling host thread's guest thread; null on other host threads.
extern thread_local KThread* t_self;

}  // namespace kstate

// Enters the object under a fresh handle.
u32 handle_add(std::shared_ptr<KObject> object);
// The object, or empty when the handle is not in the table. The pseudo-handle
// 0xFFFF8000 gives the calling guest thread.
std::shared_ptr<KObject> handle_get(u32 handle);
// Typed look-up: empty when missing or of another kind.
template <class T>
std::shared_ptr<T> handle_get_as(u32 handle) {
  return std::dynamic_pointer_cast<T>(handle_get(handle));
}
// Removes the entry; the object lives on while others hold it.
void handle_close(u32 handle);

// Wakes every thread in wait-synchronization so it looks at its objects again.
void notify_all();

KThread* self_thread();
CPU* current_cpu();
u64 heap_size();
// Held across every heap resize: a reader of heap memory that holds it sees the heap's
// end stay where it read it (a shrink decommits the pages above the end).
std::mutex& heap_lock();

// The console's 19.2 MHz tick from the host monotonic clock.
u64 system_tick();
// ns x 192 / 10000 without overflowing (a 64-bit product overflows after ~3 years).
u64 ticks_from_ns(u64 ns);

// Shared memory backed by a kernel block the owning service writes through.
std::shared_ptr<KSharedMemory> make_shared_memory(const std::string& name, u64 size);

}  // namespace nx
