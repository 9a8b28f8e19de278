// The supervisor-call dispatcher: arguments from the guest registers in the console's
// convention, the result into x0 and outputs into x1 and x2.
#include "runtime/svc.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/os/plat.h"
#include "runtime/backtrace.h"
#include "runtime/hle.h"
#include "runtime/ipc.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/log.h"
#include "runtime/service.h"
#include "runtime/thread.h"

namespace nx {
namespace {

// A debug string longer than this is cut: a log line holds 2,047 characters.
constexpr u64 kDebugStringCap = 2000;
// The console's port names have at most 11 characters.
constexpr u64 kPortNameMax = 12;
// The console's limit on the handles of one wait.
constexpr s32 kMaxWaitHandles = 64;

u32 w(u64 v) { return u32(v); }

std::shared_ptr<KEvent> event_of(u32 handle) { return handle_get_as<KEvent>(handle); }

u32 signal_event(u32 handle) {
  std::lock_guard<KernelLock> lk(kstate::g_k);
  auto e = event_of(handle);
  if (!e) return kResultInvalidHandle;
  e->state->signaled = true;
  notify_all();
  return 0;
}

// ClearEvent answers 0 either way; ResetSignal 0xFA01 when the flag was already clear.
u32 clear_event(u32 handle, bool report_clear) {
  std::lock_guard<KernelLock> lk(kstate::g_k);
  auto e = event_of(handle);
  if (!e) return kResultInvalidHandle;
  bool was = e->state->signaled.exchange(false);
  return report_clear && !was ? kResultInvalidState : 0;
}

void create_event(CPU& cpu) {
  auto state = std::make_shared<EventState>();
  cpu.x[1] = handle_add(std::make_shared<KEvent>(state));
  cpu.x[2] = handle_add(std::make_shared<KEvent>(state));
}

u32 create_thread(CPU& cpu) {
  u64 entry = cpu.x[1];
  auto t = new_thread(entry, cpu.x[2], cpu.x[3], int(w(cpu.x[4])), int(w(cpu.x[5])));
  cpu.x[1] = t->handle;
  if (g_trace) log("CreateThread %s handle %x", describe(entry).c_str(), t->handle);
  return 0;
}

void get_thread_priority(CPU& cpu) {
  std::lock_guard<KernelLock> lk(kstate::g_k);
  auto t = handle_get_as<KThread>(w(cpu.x[1]));
  cpu.x[1] = t ? u64(u32(t->priority)) : 44;
}

void set_thread_priority(u32 handle, u32 priority) {
  std::lock_guard<KernelLock> lk(kstate::g_k);
  if (auto t = handle_get_as<KThread>(handle)) t->priority = s32(priority);
}

void get_thread_core_mask(CPU& cpu) {
  std::lock_guard<KernelLock> lk(kstate::g_k);
  auto t = handle_get_as<KThread>(w(cpu.x[2]));
  cpu.x[1] = t ? u64(u32(t->core)) : 0;
  cpu.x[2] = 15;
}

u64 current_processor() {
  std::lock_guard<KernelLock> lk(kstate::g_k);
  KThread* t = self_thread();
  return t && t->core >= 0 ? u64(t->core) : 0;
}

u32 output_debug_string(u64 text, u64 length) {
  u64 n = length < kDebugStringCap ? length : kDebugStringCap;
  MemoryUse use;
  if (!guest_readable(text, n)) return kResultInvalidPointer;
  std::string s(reinterpret_cast<const char*>(text), n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  log("[guest] %s", s.c_str());
  return 0;
}

[[noreturn]] void svc_break(CPU& cpu) {
  u64 reason = cpu.x[0], info = cpu.x[1], size = cpu.x[2];
  MemoryUse use;
  if (size == 4 && info != 0 && guest_readable(info, 4)) {
    u32 r;
    std::memcpy(&r, reinterpret_cast<const void*>(info), 4);
    log("abort with Result %#x (module %u, description %u)", r, r & 0x1FF, (r >> 9) & 0x1FFF);
  }
  backtrace(cpu);
  fatal("svcBreak(%llx, %llx, %llx) from %s", (unsigned long long)reason,
        (unsigned long long)info, (unsigned long long)size, describe(cpu.x[30]).c_str());
}

// A user buffer must be guest memory the guest may write: the request is read from it
// and the reply written over it. Past its first 256 bytes only what the message itself
// names is read, and ipc_request bounds that by size.
u32 request_with_user_buffer(CPU& cpu, u32 handle, u64 buffer, u64 size) {
  MemoryUse use;
  if (buffer == 0 || buffer >= kAddressSpaceEnd || size > kAddressSpaceEnd - buffer ||
      !guest_writable(buffer, size))
    return kResultInvalidAddress;
  return ipc_request(cpu, handle, buffer, size);
}

u32 connect_to_named_port(CPU& cpu) {
  // Copied with a bound and byte by byte: the name may end right before a page the
  // guest cannot read.
  u64 src = cpu.x[1];
  char name[kPortNameMax + 1] = {};
  {
    MemoryUse use;
    for (u64 i = 0; i < kPortNameMax; i++) {
      if (!guest_readable(src + i, 1)) return kResultInvalidPointer;
      char c = *reinterpret_cast<const char*>(src + i);
      if (!c) break;
      name[i] = c;
    }
  }
  return ipc_connect(name, &cpu.x[1]);
}

// The words of the guest's mutexes, condition variables and address arbiters: the
// kernel reads and changes them atomically, so each must be guest memory it may write.
bool word_ok(u64 address) { return guest_writable(address, 4); }

template <class Call>
u32 with_words(std::initializer_list<u64> words, Call call) {
  std::lock_guard<KernelLock> lk(kstate::g_k);
  for (u64 a : words)
    if (!word_ok(a)) return kResultInvalidAddress;
  return call();
}

u32 wait_synchronization(CPU& cpu, u64 handles, s32 count, s64 timeout) {
  // Counts out of range are the kernel's to refuse; the list is read only when in range.
  if (count < 0 || count > kMaxWaitHandles) return svc_wait_synchronization(cpu, handles, count, timeout);
  // Copied while the list cannot be unmapped: the wait itself may sleep.
  u32 list[kMaxWaitHandles];
  {
    MemoryUse use;
    if (!guest_readable(handles, 4ull * u32(count))) return kResultInvalidPointer;
    std::memcpy(list, reinterpret_cast<const void*>(handles), 4ull * u32(count));
  }
  return svc_wait_synchronization(cpu, reinterpret_cast<u64>(list), count, timeout);
}

}  // namespace

void svc(CPU& cpu, u32 number, u64 pc) {
  if (g_trace) log("svc %#x from %s", number, describe(pc).c_str());
  u64* x = cpu.x;
  u32 r = 0;
  switch (number) {
    case 0x01: r = set_heap_size(x[1], x[1]); break;
    case 0x02:
    case 0x03: break;
    case 0x04: r = map_memory(x[0], x[1], x[2]); break;
    case 0x05: r = unmap_memory(x[0], x[1], x[2]); break;
    case 0x06:
      r = query_memory(x[0], x[2]);
      x[1] = 0;
      break;
    case 0x07:
      log("svcExitProcess");
      plat::exit_process(0);
    case 0x08: r = create_thread(cpu); break;
    case 0x09: r = start_thread(w(x[0])); break;
    case 0x0A: exit_thread();
    case 0x0B: sleep_thread(s64(x[0])); return;  // x0 is left as it was
    case 0x0C: get_thread_priority(cpu); break;
    case 0x0D: set_thread_priority(w(x[0]), w(x[1])); break;
    case 0x0E: get_thread_core_mask(cpu); break;
    case 0x0F: r = set_thread_core_mask(w(x[0]), int(w(x[1])), x[2]); break;
    case 0x10: x[0] = current_processor(); return;
    case 0x11: r = signal_event(w(x[0])); break;
    case 0x12: r = clear_event(w(x[0]), false); break;
    case 0x13: {
      auto m = handle_get_as<KSharedMemory>(w(x[0]));
      r = m ? map_shared_memory(*m, x[1], x[2]) : kResultInvalidHandle;
      break;
    }
    case 0x14: break;
    case 0x15: x[1] = handle_add(std::make_shared<KTransferMemory>(x[1], x[2])); break;
    case 0x16: handle_close(w(x[0])); break;
    case 0x17: r = clear_event(w(x[0]), true); break;
    case 0x18: r = wait_synchronization(cpu, x[1], s32(w(x[2])), s64(x[3])); break;
    case 0x19: r = cancel_synchronization(w(x[0])); break;
    // Each word is checked and used under one hold of the kernel lock, so it cannot be
    // unmapped in between (unmapping takes that lock); waits let it go while asleep.
    case 0x1A: r = with_words({x[1]}, [&] { return arbitrate_lock(w(x[0]), x[1], w(x[2])); }); break;
    case 0x1B:
      r = with_words({x[0]}, [&] {
        unlock_mutex(x[0]);
        return 0u;
      });
      break;
    case 0x1C:
      r = with_words({x[0], x[1]}, [&] { return wait_process_wide_key(x[0], x[1], w(x[2]), s64(x[3])); });
      break;
    case 0x1D: r = with_words({x[0]}, [&] { return signal_process_wide_key(x[0], s32(w(x[1]))); }); break;
    case 0x1E: x[0] = system_tick(); return;
    case 0x1F: r = connect_to_named_port(cpu); break;
    case 0x21: r = ipc_request(cpu, w(x[0]), cpu.tpidrro, kIpcBufferSize); break;
    case 0x22: r = request_with_user_buffer(cpu, w(x[2]), x[0], x[1]); break;
    case 0x24: x[1] = 0x51; break;
    case 0x25: {
      auto t = handle_get_as<KThread>(w(x[1]));
      x[1] = t ? t->id : 0;
      break;
    }
    case 0x26: svc_break(cpu);
    case 0x27: r = output_debug_string(x[0], x[1]); break;
    case 0x28: fatal("svcReturnFromException(%llx)", (unsigned long long)x[0]);
    case 0x29: x[1] = get_info(w(x[1]), w(x[2]), x[3], r); break;
    case 0x2A: break;
    case 0x2C: r = map_physical_memory(x[0], x[1]); break;
    case 0x2D: r = unmap_physical_memory(x[0], x[1]); break;
    case 0x34: r = with_words({x[0]}, [&] { return wait_for_address(x[0], w(x[1]), s32(w(x[2])), s64(x[3])); }); break;
    case 0x35: r = with_words({x[0]}, [&] { return signal_to_address(x[0], w(x[1]), s32(w(x[2])), s32(w(x[3]))); }); break;
    case 0x36: break;
    case 0x45: create_event(cpu); break;
    case 0x51: r = map_transfer_memory(w(x[0]), x[1], x[2]); break;
    case 0x52: r = unmap_transfer_memory(w(x[0]), x[1], x[2]); break;
    default:
      log("unhandled svc %#x from %s (x0 %llx x1 %llx x2 %llx)", number, describe(pc).c_str(),
          (unsigned long long)x[0], (unsigned long long)x[1], (unsigned long long)x[2]);
  }
  x[0] = r;
}

}  // namespace nx
