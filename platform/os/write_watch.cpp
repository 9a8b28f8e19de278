// The hardware write watch: a perf breakpoint on one address of the calling thread,
// delivered as a synchronous SIGTRAP. It reports 30 writes, then disarms itself.
#include <fcntl.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

#include "platform/os/crash.h"
#include "runtime/crash_dump.h"
#include "runtime/log.h"

namespace nx::plat {
namespace {

constexpr int kWatchHits = 30;
// The signal code of a perf event's SIGTRAP (this C library predates its name).
constexpr int kTrapPerf = 6;

std::uint64_t g_watch = 0;
int g_watch_fd = -1;

void watch_handler(int sig, siginfo_t* info, void* ctx) {
  static int hits = 0;
  if (g_watch == 0 || info->si_code != kTrapPerf) return;
  auto* uc = static_cast<ucontext_t*>(ctx);
  std::uint64_t pc = std::uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
  std::uint64_t now = *reinterpret_cast<volatile std::uint64_t*>(g_watch);
  // The trap comes after the writing instruction; pc is the one after it.
  char where[320];
  nx::crash_line("WATCH: %llx written (now %llx) at %s (tools/symbolize.py)", (unsigned long long)g_watch,
                 (unsigned long long)now, host_where(pc, where, sizeof where));
  nx::crash_dump_guest();
  if (hits++ >= kWatchHits - 1) ioctl(g_watch_fd, PERF_EVENT_IOC_DISABLE, 0);
}

}  // namespace

bool arm_write_watch(std::uint64_t address) {
  g_watch = address;
  if (address == 0) return false;
  struct sigaction sa{};
  sa.sa_sigaction = watch_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTRAP, &sa, nullptr);

  perf_event_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.type = PERF_TYPE_BREAKPOINT;
  attr.size = sizeof attr;
  attr.bp_type = HW_BREAKPOINT_W;
  attr.bp_addr = address;
  attr.bp_len = HW_BREAKPOINT_LEN_8;
  attr.sample_period = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  attr.sigtrap = 1;
  attr.remove_on_exec = 1;
  int fd = int(syscall(SYS_perf_event_open, &attr, 0 /* this thread */, -1, -1, PERF_FLAG_FD_CLOEXEC));
  if (fd < 0) return false;
  g_watch_fd = fd;
  return true;
}

}  // namespace nx::plat
