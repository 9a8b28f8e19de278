// The crash report: on a fatal signal, log where the host crashed, its host stack and
// the guest registers of the thread, then end the process killed by the same signal.
//
// The report may run on a thread that crashed inside the allocator or while holding
// another lock: it formats into fixed buffers, names modules from a table made
// outside the handler, and never allocates.
#define UNW_LOCAL_ONLY
#include <link.h>
#include <libunwind.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/os/crash.h"
#include "runtime/crash_dump.h"
#include "runtime/log.h"

namespace nx::plat {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kMaxHostFrames = 16;
constexpr size_t kAltStackSize = 64 * 1024;
constexpr size_t kWhereSize = 320;

thread_local void* t_alt_stack = nullptr;

// One loaded object: the range of its loadable segments and its file name.
struct ModuleRange {
  std::uint64_t base = 0;  // where its first segment's page starts (its offsets count from here)
  std::uint64_t lo = 0, hi = 0;
  bool program = false;
  char name[96] = {};
};

constexpr int kMaxModules = 256;
struct ModuleTable {
  int count = 0;
  ModuleRange modules[kMaxModules];
};

// Two tables: a refresh fills the one not shown, then shows it, so a handler
// reading during a refresh sees a whole table.
ModuleTable g_tables[2];
std::atomic<ModuleTable*> g_shown{nullptr};
std::mutex g_refresh_lock;

bool fill_range(dl_phdr_info* info, ModuleRange& m, bool program) {
  std::uint64_t lo = ~0ull, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<std::uint64_t>(lo, info->dlpi_addr + ph.p_vaddr);
    hi = std::max<std::uint64_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  if (lo >= hi) return false;
  m.base = lo & ~std::uint64_t(getpagesize() - 1);
  m.lo = lo;
  m.hi = hi;
  m.program = program;
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  std::snprintf(m.name, sizeof m.name, "%s", *name ? name : "?");
  return true;
}

// The first object dl_iterate_phdr reports is the program itself.
int collect(dl_phdr_info* info, size_t, void* data) {
  auto* t = static_cast<ModuleTable*>(data);
  bool program = t->count == 0 && (!info->dlpi_name || !*info->dlpi_name);
  if (t->count < kMaxModules && fill_range(info, t->modules[t->count], program)) ++t->count;
  return 0;
}

struct Search {
  std::uint64_t address = 0;
  bool first = true;
  bool found = false;
  ModuleRange hit;
};

int search(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  bool program = s->first && (!info->dlpi_name || !*info->dlpi_name);
  s->first = false;
  ModuleRange m;
  if (!fill_range(info, m, program) || s->address < m.lo || s->address >= m.hi) return 0;
  s->hit = m;
  s->found = true;
  return 1;
}

void crash_handler(int sig, siginfo_t* info, void* ctx) {
  auto* uc = static_cast<ucontext_t*>(ctx);
  std::uint64_t pc = std::uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
  std::uint64_t data = (sig == SIGSEGV || sig == SIGBUS) ? std::uint64_t(info->si_addr) : 0;
  char where[kWhereSize];
  nx::crash_line("CRASH: exception %08lx at %s (tools/symbolize.py for the exe), data address %llx", (long)sig,
                 host_where(pc, where, sizeof where), (unsigned long long)data);
  // Walk from the faulting context, not from this handler's own frame.
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(uc), UNW_INIT_SIGNAL_FRAME) == 0) {
    for (int n = 0; n < kMaxHostFrames; ++n) {
      unw_word_t ip = 0;
      unw_get_reg(&cursor, UNW_REG_IP, &ip);
      if (ip == 0) break;
      nx::crash_line("  host #%-2d %s", n, host_where(ip, where, sizeof where));
      if (unw_step(&cursor) <= 0) break;
    }
  }
  nx::crash_dump_guest();
  // End killed by the same signal: default action, then re-raise.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Runs one unwind outside any handler, so the unwinder's one-time set-up (and its
// lock) is behind us when a crash comes.
[[gnu::noinline]] void prepare_unwinder() {
  // No shared cache of unwind rules: its lock could be held by the crashing thread.
  unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
  unw_context_t uc;
  unw_cursor_t cursor;
  if (unw_getcontext(&uc) == 0 && unw_init_local(&cursor, &uc) == 0) unw_step(&cursor);
}

}  // namespace

void refresh_module_table() {
  std::lock_guard<std::mutex> lock(g_refresh_lock);
  ModuleTable* next = g_shown.load() == &g_tables[0] ? &g_tables[1] : &g_tables[0];
  next->count = 0;
  dl_iterate_phdr(collect, next);
  g_shown.store(next);
}

const char* host_where(std::uint64_t address, char* buf, size_t size) {
  ModuleRange found;
  bool known = false;
  if (const ModuleTable* t = g_shown.load()) {
    for (int i = 0; i < t->count && !known; ++i)
      if (address >= t->modules[i].lo && address < t->modules[i].hi) {
        found = t->modules[i];
        known = true;
      }
  }
  if (!known) {
    // Loaded after the table was made (by another library's own loader): ask the
    // dynamic linker, which takes its list lock but never allocates.
    Search s;
    s.address = address;
    dl_iterate_phdr(search, &s);
    if (s.found) {
      found = s.hit;
      known = true;
    }
  }
  if (!known) {
    std::snprintf(buf, size, "?");
  } else if (found.program) {
    std::snprintf(buf, size, "orbel+%llx", (unsigned long long)(address - found.base));
  } else {
    // ELF libraries prefer base 0, so the offset is the library file's own address.
    std::snprintf(buf, size, "%s+%llx", found.name, (unsigned long long)(address - found.base));
  }
  return buf;
}

std::string host_where(std::uint64_t address) {
  char buf[kWhereSize];
  return host_where(address, buf, sizeof buf);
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
  refresh_module_table();
  prepare_unwinder();
  nx::prepare_crash_log();
  crash_stack_for_thread();
  struct sigaction sa{};
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace nx::plat
