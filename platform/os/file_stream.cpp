// Writes and length changes on shared streams: seek and write under the stream's lock,
// so a write never interleaves with another thread's positioned read of the same file.
#include "platform/os/file_stream.h"

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nx::plat {

namespace {

// Writes running now, so closing the window can let them finish first.
std::mutex g_writes_mutex;
std::condition_variable g_writes_cv;
int g_writes = 0;

struct WriteInProgress {
  WriteInProgress() {
    std::lock_guard<std::mutex> lock(g_writes_mutex);
    ++g_writes;
  }
  ~WriteInProgress() {
    std::lock_guard<std::mutex> lock(g_writes_mutex);
    if (--g_writes == 0) g_writes_cv.notify_all();
  }
};

}  // namespace

bool write_at(FILE* f, std::int64_t offset, const void* src, std::uint64_t count) {
  WriteInProgress in_progress;
  flockfile(f);
  bool ok = fseeko(f, offset, SEEK_SET) == 0;
  if (ok && count) ok = fwrite_unlocked(src, 1, count, f) == count;
  ok = (fflush_unlocked(f) == 0) && ok;
  funlockfile(f);
  return ok;
}

bool set_file_size(FILE* f, std::int64_t size) {
  WriteInProgress in_progress;
  if (size < 0 || std::fflush(f) != 0) return false;
  return ftruncate(fileno(f), size) == 0;
}

bool wait_file_writes(std::uint64_t timeout_ns) {
  std::unique_lock<std::mutex> lock(g_writes_mutex);
  return g_writes_cv.wait_for(lock, std::chrono::nanoseconds(timeout_ns), [] { return g_writes == 0; });
}

}  // namespace nx::plat
