// Writing GPU results back into guest memory.
#include <atomic>
#include <cstring>

#include "nvn/replay/nvn_written.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::nvn {

namespace {

u64 load8(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

// One 8-byte unit: each 4-byte half that differs from the snapshot's is written.
void write_unit(u8* dst, const u8* src, const u8* old) {
  if (std::memcmp(src, old, 4) != 0) std::memcpy(dst, src, 4);
  if (std::memcmp(src + 4, old + 4, 4) != 0) std::memcpy(dst + 4, src + 4, 4);
}

}  // namespace

void apply_write_back(const WriteBack& wb) {
  static const bool whole = plat::env("NX_WRITE_BACK_WHOLE").has_value();
  static std::atomic<u64> dropped{0};
  if (!wb.source || !wb.destination || !wb.length) return;
  // The guest may have released the range since the dispatch bound it: the result is
  // dropped then, and the range stays mapped while it is written.
  MemoryUse use;
  if (guest_released(reinterpret_cast<u64>(wb.destination), wb.length)) {
    const u64 n = dropped.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n <= 20 || n % 1000 == 0)
      log("nvn: a compute result of %llu bytes at %llx lands in guest memory released since: dropped (%llu such)",
          static_cast<unsigned long long>(wb.length), static_cast<unsigned long long>(reinterpret_cast<u64>(wb.destination)),
          static_cast<unsigned long long>(n));
    return;
  }
  if (whole || !wb.snapshot || wb.snapshot->size() < wb.length) {
    std::memmove(wb.destination, wb.source, wb.length);
    return;
  }
  // Units the GPU left alone keep what the guest wrote meanwhile. Unchanged blocks of 64
  // bytes are the common case and are passed over with one wide compare.
  const u8* src = wb.source;
  const u8* old = wb.snapshot->data();
  u8* dst = wb.destination;
  const u64 units = wb.length / 8;
  u64 at = 0;
  for (; at + 64 <= units * 8; at += 64) {
    u64 diff = 0;
    for (int k = 0; k < 64; k += 8) diff |= load8(src + at + k) ^ load8(old + at + k);
    if (!diff) continue;
    for (int k = 0; k < 64; k += 8)
      if (load8(src + at + k) != load8(old + at + k)) write_unit(dst + at + k, src + at + k, old + at + k);
  }
  for (; at < units * 8; at += 8)
    if (load8(src + at) != load8(old + at)) write_unit(dst + at, src + at, old + at);
  for (; at < wb.length; ++at)
    if (src[at] != old[at]) dst[at] = src[at];
}

}  // namespace nx::nvn
