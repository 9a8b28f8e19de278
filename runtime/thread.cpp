// Guest threads: creation, start, exit, yields and naps.
#include "runtime/thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "game/game_info.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/tls_template.h"

namespace nx {

using namespace kstate;

namespace {

constexpr u64 kTlsBlockSize = 0x4000;
constexpr u64 kTlsPageSize = 0x1000;
constexpr u64 kTlsPageBlockSlot = 0x1F0;

// Ends a guest thread from inside guest code: unwinds to the thread's own entry
// frame, which alone catches it. Never derived from std::exception.
struct ThreadExit {};

// The host thread's own reference to its guest thread, for as long as it runs.
thread_local std::shared_ptr<KThread> t_owner;
// Whether this host thread runs thread_main, which catches ThreadExit.
thread_local bool t_has_entry_frame = false;

void mark_exited(KThread& t) {
  std::lock_guard<KernelLock> lk(g_k);
  t.exited = true;
  notify_all();
}

}  // namespace

std::shared_ptr<KThread> new_thread(u64 entry, u64 arg, u64 stack_top, int priority, int core) {
  auto t = std::make_shared<KThread>();
  t->entry = entry;
  t->priority = priority;
  t->core = core;
  t->cpu.exclusive = ~0ull;
  t->cpu.x[0] = arg;
  t->cpu.sp = stack_top;
  u64 block = kernel_alloc(kTlsBlockSize, 4096);
  u64 page = kernel_alloc(kTlsPageSize, 4096);
  std::memcpy(reinterpret_cast<void*>(page + kTlsPageBlockSlot), &block, sizeof block);
  init_tls_block(block);
  t->cpu.tpidr = block;
  t->cpu.tpidrro = page;
  t->tls_page = page;
  {
    std::lock_guard<KernelLock> lk(g_k);
    t->id = g_next_thread_id++;
    t->handle = handle_add(t);
  }
  std::lock_guard<std::mutex> lk(g_all_lock);
  g_all.push_back(t);
  return t;
}

u32 create_main_thread(u64 stack_size) {
  u64 size = (stack_size + 4095) & ~4095ull;
  u64 stack = kernel_alloc(size, 4096);
  vm_set(stack, size, kMemStack, kPermR | kPermW);
  auto t = new_thread(0, 0, stack + size, 44, 0);
  t->started = true;
  t->host_id = plat::current_thread_id();
  t_owner = t;
  t_self = t.get();
  return t->handle;
}

void thread_main(void* arg) {
  {
    auto* passed = static_cast<std::shared_ptr<KThread>*>(arg);
    t_owner = std::move(*passed);
    delete passed;
  }
  KThread& t = *t_owner;
  t_self = &t;
  t.host_id = plat::current_thread_id();
  char name[16];
  std::snprintf(name, sizeof name, "g%llx", static_cast<unsigned long long>(t.id));
  plat::set_thread_name(name);
  t_has_entry_frame = true;
  try {
    call(t.cpu, t.entry);
  } catch (const ThreadExit&) {
    // ended by the exit call
  }
  t_has_entry_frame = false;
  mark_exited(t);
  t_self = nullptr;
  t_owner.reset();
}

u32 start_thread(u32 handle) {
  auto t = handle_get_as<KThread>(handle);
  if (!t) return kResultInvalidHandle;
  {
    std::lock_guard<KernelLock> lk(g_k);
    // A second host thread on the same register file would corrupt both.
    if (t->started) {
      log("kernel: thread %llx is already started", static_cast<unsigned long long>(t->id));
      return kResultInvalidState;
    }
    t->started = true;
  }
  auto* passed = new std::shared_ptr<KThread>(t);
  plat::ThreadHandle host = plat::start_thread(thread_main, passed, kGuestHostStack);
  if (!host) {
    delete passed;
    std::lock_guard<KernelLock> lk(g_k);
    t->started = false;
    log("kernel: cannot start a host thread for thread %llx", static_cast<unsigned long long>(t->id));
    return kResultOutOfMemory;
  }
  plat::close_thread(host);
  return 0;
}

void exit_thread() {
  // Unwind by our own exception to the entry frame, which marks the thread exited
  // once every frame is gone: forced unwinding would run through recompiled frames
  // and any catch-all they hold.
  if (t_has_entry_frame) throw ThreadExit{};
  KThread* t = t_self;
  if (t) mark_exited(*t);
  // The main thread has no entry frame of ours under it; it simply never runs again.
  log("kernel: thread %llx exited without an entry frame; parking it",
      static_cast<unsigned long long>(t ? t->id : 0));
  for (;;) plat::sleep_ns(1'000'000'000);
}

bool spin_naps() {
  static const bool on = [] {
    if (std::optional<std::string> v = plat::env("NX_SPIN_NAPS")) return (*v)[0] == '1';
    return std::strcmp(game::kInfo.short_name, "velmor") == 0;
  }();
  return on;
}

void sleep_thread(s64 ns) {
  if (ns > 0) {
    plat::sleep_ns(ns);
    return;
  }
  KThread* t = t_self;
  if (!t) {
    plat::yield();
    return;
  }
  u64 now = plat::monotonic_ns();
  if (now - t->last_yield > 2'000'000) t->yield_count = 0;
  if (spin_naps() && ++t->yield_count > 32) {
    plat::sleep_ns(500'000);  // a busy-wait loop: let the thread it waits for run
  } else {
    plat::yield();
  }
  t->last_yield = now;
}

void hle_get_system_tick(CPU& cpu) {
  KThread* t = t_self;
  if (t && spin_naps()) {
    u64 now = plat::monotonic_ns();
    if (now - t->last_tick > 19'999) {
      t->tick_count = 0;
    } else if (++t->tick_count > 49) {
      t->tick_count = 0;
      plat::sleep_ns(500'000);
    }
    t->last_tick = now;
  }
  cpu.x[0] = system_tick();
}

namespace {
HleRegistrar g_reg_tick("_ZN2nn2os13GetSystemTickEv", hle_fn<hle_get_system_tick>);
}

u32 set_thread_core_mask(u32 handle, int core, u64 mask) {
  auto t = handle_get_as<KThread>(handle);
  if (!t || core == -3) return 0;
  std::lock_guard<KernelLock> lk(g_k);
  int c = core == -2 ? 0 : core;
  if (c >= 0 && c < 64 && ((mask >> c) & 1)) {
    t->core = c;
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    if ((mask >> i) & 1) {
      t->core = i;
      return 0;
    }
  }
  if (c >= 0) t->core = c;
  return 0;
}

}  // namespace nx
