// Open-file and directory tables, and the timed, counted positioned read.
#include "services/fs_files.h"

#include <cstdlib>
#include <mutex>

#include "nvn/frame_timing.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"

namespace nx {

std::map<u64, std::shared_ptr<File>> g_files;
std::vector<std::pair<u64, Dir>> g_dirs;
u64 g_next = 1;

namespace {

constexpr u64 kSlowReadNs = 30'000'000;

}  // namespace

bool trace_on() { return g_trace; }

File::~File() {
  if (stream) std::fclose(stream);
}

bool trace_fs() {
  static const bool on = trace_on() || plat::env("NX_TRACE_FS").has_value();
  return on;
}

u64 read_at(const File& file, s64 offset, u64 buffer, u64 size) {
  u64 t0 = plat::monotonic_ns();
  u64 n = plat::read_at(file.stream, offset, reinterpret_cast<void*>(buffer), size);
  u64 t1 = plat::monotonic_ns();
  ft::g_counter[5].fetch_add(1, std::memory_order_relaxed);
  ft::g_counter[6].fetch_add(n, std::memory_order_relaxed);
  ft::g_counter[7].fetch_add(t1 - t0, std::memory_order_relaxed);
  if (trace_on())
    log("fs: read %s at %lld size %llu -> %llu", file.guest.c_str(), (long long)offset,
        (unsigned long long)size, (unsigned long long)n);
  if (trace_fs() && file.guest.find(".bwav") != std::string::npos) {
    static std::mutex counts_lock;
    static std::map<std::string, u64> counts;
    std::lock_guard<std::mutex> lock(counts_lock);
    u64 count = ++counts[file.guest];
    if (count < 4 || count % 50 == 0)
      log("fs: stream read #%llu %s at %lld", (unsigned long long)count, file.guest.c_str(),
          (long long)offset);
  }
  if (t1 - t0 >= kSlowReadNs)
    log("fs: slow read %s: %llu bytes at %lld took %llu ms", file.guest.c_str(),
        (unsigned long long)size, (long long)offset, (unsigned long long)((t1 - t0) / 1'000'000));
  return n;
}

}  // namespace nx
