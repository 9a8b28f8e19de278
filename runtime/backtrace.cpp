#include "runtime/backtrace.h"

#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx {

namespace {
constexpr int kBacktraceFrames = 24;
}

bool guest_readable(u64 address, u64 size, bool no_wait) {
  u64 end = address + size;
  if (size == 0 || end < address || end > kAddressSpaceEnd) return false;
  // A record may straddle two regions: every region it touches must be readable.
  while (address < end) {
    VmRegion r;
    if (!no_wait) r = vm_query(address);
    else if (!vm_try_query(address, r)) return false;
    if (r.state == kMemFree || r.state == kMemInaccessible || !(r.perm & kPermR)) return false;
    u64 region_end = r.base + r.size;
    if (region_end <= address) return false;
    address = region_end;
  }
  return true;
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
