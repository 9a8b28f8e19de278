// Upload deduplication within one submission, and the per-stage driver constant block.
#pragma once
#include <array>

#include "nvn/device/nvn_upload.h"
#include "nvn/resources/spirv_reflect.h"
#include "runtime/types.h"

namespace nx::nvn::replay {

// Space for `size` bytes at `alignment` whose first `length` bytes are the source's and
// the rest zero; an earlier copy of the same bytes in this generation when one fits.
Upload dedup_upload(const u8* source, u64 length, u64 size, u64 alignment);
// Bytes copied since the last dedup_log (read with dedup_copied).
inline u64 g_dedup_copied = 0;
// The same space and bytes, copied without looking for or keeping an earlier copy: for
// bytes bound where their place does not matter and which seldom repeat. Inline, so a
// uniform block reaches the ring in one call.
[[gnu::always_inline]] inline Upload plain_upload(const u8* source, u64 length, u64 size, u64 alignment) {
  const Upload u = upload_block(source, length, size, alignment);
  if (u.host) g_dedup_copied += size;
  return u;
}
// Drops every copy that overlaps these guest bytes, so the next draw uploads them again.
void dedup_invalidate(const void* host, u64 size);
// Forgets every earlier copy (a new submission, or the upload space is reused).
void dedup_reset();
// While this reads the same, every place the upload space gave out still holds the
// bytes copied there: a caller that copied equal bytes before may bind that place
// again. 0 with NX_NO_DEDUP, where nothing is shared.
u64 place_generation();
// Counts `size` bytes served again from a place the caller kept under place_generation,
// as a copy found here is counted.
void dedup_reused(u64 size);
void dedup_log();
// Bytes copied and bytes served from earlier copies since the last dedup_log.
u64 dedup_copied();
u64 dedup_saved();

constexpr u64 kDriverConstantsSize = 4096;
// The driver constant block of one shader stage from the replay state's buffers of
// NVN stage `state_stage` (0 vertex, 1 fragment, 5 compute).
std::array<u8, kDriverConstantsSize> driver_constants(ShaderStage stage, int state_stage);

}  // namespace nx::nvn::replay
