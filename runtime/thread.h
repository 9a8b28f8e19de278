// Guest threads: one host thread per guest thread, each on its own register file.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>

#include "runtime/cpu.h"
#include "runtime/kernel.h"
#include "runtime/types.h"

namespace nx {

struct KThread : KObject, std::enable_shared_from_this<KThread> {
  u32 handle = 0;
  u64 id = 0;
  CPU cpu{};
  u64 tls_page = 0;  // guest address of its 4 KiB thread-local page (IPC buffer)
  u64 entry = 0;
  std::atomic<u64> host_id{0};
  // Nap accounting (only the thread itself touches these).
  u64 last_yield = 0;
  u32 yield_count = 0;
  u64 last_tick = 0;
  u32 tick_count = 0;
  s32 priority = 44;  // stored and reported only
  s32 core = 0;       // ideal core, stored only
  // Read by the hang diagnostics without the kernel lock, hence atomic.
  std::atomic<bool> started{false};
  std::atomic<bool> exited{false};
  // The rest is guarded by the kernel lock.
  bool cancel_pending = false;
  bool woken = false;
  u32 wait_result = 0;
  u64 mutex_address = 0;
  u64 condition_key = 0;
  u64 address_key = 0;
  u32 tag = 0;  // written into the mutex word when it becomes the owner
  std::condition_variable_any wake;  // sleeps here with the kernel lock

  bool signaled() const override { return exited.load(); }
};

constexpr u64 kGuestHostStack = 64ull << 20;
constexpr u32 kMutexHasWaiters = 0x40000000;

// Makes a thread (not yet running), enters it in the handle table and g_all.
std::shared_ptr<KThread> new_thread(u64 entry, u64 arg, u64 stack_top, int priority, int core);
// Turns the calling host thread into the guest's main thread; returns its handle.
u32 create_main_thread(u64 stack_size);
// Body of every started host thread; `thread` is a heap std::shared_ptr<KThread>*
// whose ownership passes to the host thread.
void thread_main(void* thread);

// Supervisor-call operations; each returns the console result code.
u32 start_thread(u32 handle);
// Ends the calling guest thread; never returns.
[[noreturn]] void exit_thread();
// Positive: sleep that long. Otherwise yield, with nap accounting.
void sleep_thread(s64 ns);
// x1 = index of the signalled object on success.
u32 svc_wait_synchronization(CPU& cpu, u64 handles, int count, s64 timeout);
u32 cancel_synchronization(u32 handle);
u32 arbitrate_lock(u32 owner, u64 mutex, u32 tag);
// Hands the guest mutex at `address` to its first waiter, or frees it.
void unlock_mutex(u64 address);
u32 wait_process_wide_key(u64 mutex, u64 key, u32 tag, s64 timeout);
u32 signal_process_wide_key(u64 key, s32 count);
u32 wait_for_address(u64 address, u32 type, s32 value, s64 timeout);
u32 signal_to_address(u64 address, u32 type, s32 value, s32 count);
// Under the kernel lock, before [address, address+size) leaves the guest: every mutex
// and condition waiter whose word lies there is woken with 0xD401 and its words are
// never touched again.
void release_waiters(u64 address, u64 size);
u32 set_thread_core_mask(u32 handle, int core, u64 mask);

// Switches, each read once.
bool spin_naps();
bool old_cv();
u64 trace_addr();  // 0 when unset

// Replaces the guest's nn::os::GetSystemTick.
void hle_get_system_tick(CPU& cpu);

}  // namespace nx
