// The crash report: on a fatal signal, log where the host crashed, its host stack and
// the guest registers of the thread, then end the process killed by the same signal.
#define UNW_LOCAL_ONLY
#include <dlfcn.h>
#include <libunwind.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/crash.h"
#include "runtime/crash_dump.h"
#include "runtime/log.h"

namespace nx::plat {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kMaxHostFrames = 16;
constexpr size_t kAltStackSize = 64 * 1024;

thread_local void* t_alt_stack = nullptr;

std::uint64_t program_base() {
  static const std::uint64_t base = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&program_base), &info) ? std::uint64_t(info.dli_fbase) : 0;
  }();
  return base;
}

void crash_handler(int sig, siginfo_t* info, void* ctx) {
  auto* uc = static_cast<ucontext_t*>(ctx);
  std::uint64_t pc = std::uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
  std::uint64_t data = (sig == SIGSEGV || sig == SIGBUS) ? std::uint64_t(info->si_addr) : 0;
  nx::crash_line("CRASH: exception %08lx at %s (tools/symbolize.py for the exe), data address %llx", (long)sig,
                 host_where(pc).c_str(), (unsigned long long)data);
  // Walk from the faulting context, not from this handler's own frame.
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(uc), UNW_INIT_SIGNAL_FRAME) == 0) {
    for (int n = 0; n < kMaxHostFrames; ++n) {
      unw_word_t ip = 0;
      unw_get_reg(&cursor, UNW_REG_IP, &ip);
      if (ip == 0) break;
      nx::crash_line("  host #%-2d %s", n, host_where(ip).c_str());
      if (unw_step(&cursor) <= 0) break;
    }
  }
  nx::crash_dump_guest();
  // End killed by the same signal: default action, then re-raise.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

std::string host_where(std::uint64_t address) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fbase) return "?";
  std::uint64_t base = std::uint64_t(info.dli_fbase);
  char buf[320];
  if (base == program_base()) {
    std::snprintf(buf, sizeof buf, "orbel+%llx", (unsigned long long)(address - base));
  } else {
    const char* name = info.dli_fname ? info.dli_fname : "?";
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    // ELF libraries prefer base 0, so the offset is the library file's own address.
    std::snprintf(buf, sizeof buf, "%s+%llx", name, (unsigned long long)(address - base));
  }
  return buf;
}

void crash_stack_for_thread() {
  if (t_alt_stack) return;
  void* mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) == 0) t_alt_stack = mem;
  else munmap(mem, kAltStackSize);
}

void release_crash_stack() {
  if (!t_alt_stack) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(t_alt_stack, kAltStackSize);
  t_alt_stack = nullptr;
}

void install_crash_handler() {
  program_base();
  crash_stack_for_thread();
  struct sigaction sa{};
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace nx::plat
