#include "nvn/replay/nvn_written.h"

#include <algorithm>
#include <cstring>

#include "nvn/replay/nvn_dedup.h"
#include "platform/plat.h"

namespace nx::nvn {

void apply_write_back(const WriteBack& wb) {
  static const bool whole = plat::env("NX_WRITE_BACK_WHOLE").has_value();
  if (!wb.source || !wb.destination || !wb.length) return;
  if (whole || !wb.snapshot || wb.snapshot->size() < wb.length) {
    std::memmove(wb.destination, wb.source, wb.length);
    return;
  }
  // Units the GPU left alone keep what the guest wrote meanwhile.
  const u8* src = wb.source;
  const u8* old = wb.snapshot->data();
  u8* dst = wb.destination;
  const u64 units = wb.length / 8;
  for (u64 i = 0; i < units; ++i) {
    const u64 at = i * 8;
    if (std::memcmp(src + at, old + at, 8) == 0) continue;
    if (std::memcmp(src + at, old + at, 4) != 0) std::memcpy(dst + at, src + at, 4);
    if (std::memcmp(src + at + 4, old + at + 4, 4) != 0) std::memcpy(dst + at + 4, src + at + 4, 4);
  }
  for (u64 at = units * 8; at < wb.length; ++at)
    if (src[at] != old[at]) dst[at] = src[at];
}

namespace replay {

// No binding tracks compute-written ranges yet.
u64 written_bind_count() { return 0; }

// No compute-written range is tracked yet, so no CPU write can collide with one.
void written_cpu_write(const void*, u64) {}
void written_reset() {}
std::vector<WriteBack> written_take() { return {}; }
void written_log() {}

// Until dispatches track what they write, a written buffer is a plain zero-padded copy
// and every read comes from the dedup table.
Upload written_bind(VkCommandBuffer, const u8* data, u64 length, u64 range) {
  Upload up = upload_alloc(range, 256);
  if (up.host) {
    std::memset(up.host, 0, range);
    if (data && length) std::memcpy(up.host, data, std::min(length, range));
  }
  return up;
}
bool written_read(VkCommandBuffer, const u8*, u64, u64, u64, Upload&) { return false; }
Upload read_upload(VkCommandBuffer cb, const u8* data, u64 length, u64 size, u64 alignment) {
  Upload out;
  if (written_read(cb, data, length, size, alignment, out)) return out;
  return dedup_upload(data, length, size, alignment);
}
bool written_overlaps(const void*, u64) { return false; }
void written_count_bind() {}

bool written_separate() {
  static const bool on = plat::env("NX_COMPUTE_SEPARATE").has_value();
  return on;
}

}  // namespace replay
}  // namespace nx::nvn
