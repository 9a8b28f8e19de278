// Compute-written guest ranges and their write-backs into guest memory.
#pragma once
#include <memory>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/device/nvn_upload.h"
#include "runtime/types.h"

namespace nx::nvn {

// One pending copy of GPU results into guest memory.
struct WriteBack {
  const u8* source = nullptr;  // the GPU copy (in the upload buffer)
  u8* destination = nullptr;   // the guest bytes
  u64 length = 0;
  std::shared_ptr<std::vector<u8>> snapshot;  // guest bytes at bind time, may be empty
};

// Writes one write-back into guest memory: only the units the GPU changed when a
// snapshot is there (NX_WRITE_BACK_WHOLE: everything).
void apply_write_back(const WriteBack& wb);

namespace replay {
// Write bindings so far; the ring compares it across a split.
u64 written_bind_count();
// NX_COMPUTE_SEPARATE: compute-written buffers are not tracked as shared ranges.
bool written_separate();
// The guest's CPU side wrote these bytes during the replay (uniform updates, counter
// reports). Where they fall in a compute-written range, its GPU copy takes them at this
// point of `cb` and its snapshot too, so later readers see them and the write-back keeps
// them.
void written_cpu_write(VkCommandBuffer cb, const void* host, u64 size);
// Per-submission start, the write-backs of the submission's compute-written ranges
// (moved out), and the periodic report.
void written_reset();
std::vector<WriteBack> written_take();
void written_log();
// Guest bytes the next dispatch may write: where the binding must point (at least
// `range` bytes usable from it). Only while no render pass is open. Callers pass lengths
// that lie in guest memory (clamped to guest_extent): only those bytes are read.
Upload written_bind(VkCommandBuffer cb, const u8* data, u64 length, u64 range);
// False while the submission has no compute-written range: written_read then answers
// false, and a caller on a hot path may leave it out.
inline bool g_written_ranges = false;
// True when the bytes overlap a compute-written range of this submission; `out` is then
// the upload to read them from.
bool written_read(VkCommandBuffer cb, const u8* data, u64 length, u64 size, u64 alignment, Upload& out);
// Guest bytes the GPU reads: written_read, else dedup_upload.
Upload read_upload(VkCommandBuffer cb, const u8* data, u64 length, u64 size, u64 alignment);
// Whether the bytes overlap a compute-written range of this submission.
bool written_overlaps(const void* host, u64 size);
// A graphics binding read a compute-written range.
void written_count_bind();
// When the 12-byte dispatch-indirect record lies in a compute-written range: records the
// pass that cuts the counts of its GPU copy (clamp_indirect) into `counts`, for the
// indirect dispatch to read, and answers true. Before the dispatch binds its pipeline.
bool written_indirect(VkCommandBuffer cb, const u8* record, Upload& counts);
}  // namespace replay

}  // namespace nx::nvn
