// Loaded with LD_PRELOAD into the updater's end-to-end test launcher: kills the process
// right before or right after its Nth rename or fsync, as a crash or a power cut would.
//   NX_KILL_AT    N (from 1); unset or 0: never
//   NX_KILL_WHEN  "before" or "after" the call
//   NX_KILL_CALLS "rename" counts renames only; otherwise renames and fsyncs
// Only the program under its names "orbel-launcher" and "orbel" counts: the unpacker it
// starts loads this too.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

std::atomic<long> g_calls{0};

bool counts(bool is_rename) {
  if (strcmp(program_invocation_short_name, "orbel-launcher") != 0 &&
      strcmp(program_invocation_short_name, "orbel") != 0)
    return false;
  const char* calls = getenv("NX_KILL_CALLS");
  return is_rename || !calls || strcmp(calls, "rename") != 0;
}

// Kills at the chosen call on the chosen side of it.
void maybe_kill(long n, bool before) {
  const char* at = getenv("NX_KILL_AT");
  const char* when = getenv("NX_KILL_WHEN");
  if (!at || n != atol(at)) return;
  bool want_before = !when || strcmp(when, "after") != 0;
  if (want_before == before) raise(SIGKILL);
}

template <typename Fn, typename... Args>
int around(bool is_rename, Fn real, Args... args) {
  long n = counts(is_rename) ? ++g_calls : 0;
  if (n) maybe_kill(n, true);
  int saved_errno;
  int r = real(args...);
  saved_errno = errno;
  if (n) maybe_kill(n, false);
  errno = saved_errno;
  return r;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  return around(true, real, from, to);
}

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return around(false, real, fd);
}
