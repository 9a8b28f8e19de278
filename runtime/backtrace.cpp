#include "runtime/backtrace.h"

#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx {

namespace {
constexpr int kBacktraceFrames = 24;
}

__attribute__((no_sanitize("thread"))) u64 peek_u64(const void* p) {
  return *static_cast<const volatile u64*>(p);
}

__attribute__((no_sanitize("thread"))) u32 peek_u32(const void* p) {
  return *static_cast<const volatile u32*>(p);
}

void walk_frames(u64 fp, int max_frames, u64 min_fp, bool growing,
                 const std::function<void(int, u64, u64)>& visit, bool no_wait) {
  for (int i = 0; i < max_frames; ++i) {
    if (fp <= min_fp || (fp & 7)) return;
    if (!guest_readable(fp, 16, no_wait)) return;
    u64 ret = peek_u64(reinterpret_cast<const void*>(fp + 8));
    if (ret == 0) return;
    visit(i, fp, ret);
    u64 next = peek_u64(reinterpret_cast<const void*>(fp));
    if (growing && next <= fp) return;
    fp = next;
  }
}

void backtrace(CPU& cpu) {
  log("  at lr %s", describe(peek_u64(&cpu.x[30])).c_str());
  walk_frames(peek_u64(&cpu.x[29]), kBacktraceFrames, 0, false, [](int i, u64 fp, u64 ret) {
    log("  #%-2d %s  (fp %llx)", i, describe(ret).c_str(), static_cast<unsigned long long>(fp));
  });
}

}  // namespace nx
