// Loaded with LD_PRELOAD into the updater's end-to-end test launcher: kills it with
// SIGKILL right before or right after its Nth rename, fsync or remove, fails chosen
// renames, and records the calls. A SIGKILL ends the process but not the kernel: what was
// written stays in the page cache, so a kill checks that every step the program takes
// can be taken up by the next start, not that the data reached the disk. Whether the
// data would survive a power cut is checked from the record instead: what was synced
// before which rename.
//   NX_KILL_AT     N (from 1); unset or 0: never
//   NX_KILL_WHEN   "before" or "after" the call
//   NX_KILL_CALLS  "rename" counts renames only, "remove" removes (unlink, rmdir) only;
//                  otherwise all three kinds
//   NX_FAIL_RENAME texts separated by "|": a rename whose source holds one of them fails
//   NX_FAIL_ERRNO  the error number it fails with (default EIO)
//   NX_CALL_LOG    a file that gets one line a call: "fsync <path>", "rename <from> <to>"
//   NX_SYNC_SKIP   1: fsync is counted, recorded and killed at but reaches no disk. A kill
//                  keeps the page cache either way; the disk's journal commits are most of
//                  an install's time on a busy machine, and the kill test runs hundreds.
// Only the program under its names "orbel-launcher" and "orbel" counts: the unpacker it
// starts loads this too.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

enum Kind { kRename, kFsync, kRemove };

std::atomic<long> g_calls{0};

bool ours() {
  return strcmp(program_invocation_short_name, "orbel-launcher") == 0 ||
         strcmp(program_invocation_short_name, "orbel") == 0;
}

bool counts(Kind kind) {
  if (!ours()) return false;
  const char* calls = getenv("NX_KILL_CALLS");
  if (calls && strcmp(calls, "rename") == 0) return kind == kRename;
  if (calls && strcmp(calls, "remove") == 0) return kind == kRemove;
  return true;
}

// Kills at the chosen call on the chosen side of it.
void maybe_kill(long n, bool before) {
  const char* at = getenv("NX_KILL_AT");
  const char* when = getenv("NX_KILL_WHEN");
  if (!at || n != atol(at)) return;
  bool want_before = !when || strcmp(when, "after") != 0;
  if (want_before == before) raise(SIGKILL);
}

void record(const char* what, const char* a, const char* b) {
  const char* file = getenv("NX_CALL_LOG");
  if (!file || !ours()) return;
  char line[8192];
  int n = snprintf(line, sizeof line, "%s %s%s%s\n", what, a, b ? " " : "", b ? b : "");
  if (n <= 0 || size_t(n) >= sizeof line) return;
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, line, size_t(n));
  (void)written;
  close(fd);
}

bool fails(const char* from) {
  const char* list = getenv("NX_FAIL_RENAME");
  if (!list || !*list || !ours()) return false;
  for (const char* p = list; *p;) {
    const char* bar = strchr(p, '|');
    size_t len = bar ? size_t(bar - p) : strlen(p);
    char text[1024];
    if (len && len < sizeof text) {
      memcpy(text, p, len);
      text[len] = 0;
      if (strstr(from, text)) return true;
    }
    if (!bar) break;
    p = bar + 1;
  }
  return false;
}

template <typename Fn, typename... Args>
int around(Kind kind, Fn real, Args... args) {
  long n = counts(kind) ? ++g_calls : 0;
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
  record("rename", from, to);
  if (fails(from)) {
    const char* e = getenv("NX_FAIL_ERRNO");
    errno = e ? atoi(e) : EIO;
    return -1;
  }
  return around(kRename, real, from, to);
}

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t len = readlink(link, path, sizeof path - 1);
  path[len > 0 ? len : 0] = 0;
  record("fsync", path, nullptr);
  const char* skip = getenv("NX_SYNC_SKIP");
  if (skip && strcmp(skip, "1") == 0 && ours()) return around(kFsync, +[](int) { return 0; }, fd);
  return around(kFsync, real, fd);
}

extern "C" int remove(const char* path) {
  static auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "remove"));
  return around(kRemove, real, path);
}

extern "C" int unlink(const char* path) {
  static auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "unlink"));
  return around(kRemove, real, path);
}

extern "C" int rmdir(const char* path) {
  static auto real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "rmdir"));
  return around(kRemove, real, path);
}

extern "C" int unlinkat(int dir, const char* path, int flags) {
  static auto real = reinterpret_cast<int (*)(int, const char*, int)>(dlsym(RTLD_NEXT, "unlinkat"));
  return around(kRemove, real, dir, path, flags);
}
