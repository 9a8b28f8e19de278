// GPU diagnostics the submission path calls: profiles, zero-draw statistics,
// snapshots, dumps and traces. All off unless their switches are set.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

bool gpu_profile_on();
void gpu_profile_begin(VkCommandBuffer cb);
void gpu_profile_mark(VkCommandBuffer cb, const char* label);
void gpu_profile_collect();
bool zero_draws_on();
void zero_draws_begin_submit(VkCommandBuffer cb);
void zero_draws_collect();
bool debug_snapshots_pending();
void debug_dump_requested(u64 frame);
void debug_dump_textures(u64 frame);
void gpu_profile_log(u64 frames);
void zero_draws_log();
void frame_sig_flush(u64 frame);
// A tool counts or names draws (NX_FRAME_SIG, NX_TRACE_DRAWS, NX_ZERO_DRAWS,
// NX_SNAP_DRAWS, a frame script or replay): no draw is skipped while its pipeline is
// built. Said once in the log.
bool draws_counted();

struct GpuImage;
// NX_DUMP_FRAMES as a decimal number (0 when unset or not a number).
u32 frame_dump_every();
// This present's picture goes to the "frames" folder; `frame` is the guest frame it
// shows (0 when not known), which a screenshot asked for at a game event waits for.
bool frame_dump_due(u64 present, u64 frame = 0);
// Records the copy of an R8G8B8A8_UNORM, R8G8B8A8_SRGB or B8G8R8A8_UNORM image (in
// TRANSFER_SRC_OPTIMAL) into the read-back buffer; false, recording nothing, otherwise.
bool frame_dump_record(VkCommandBuffer cb, GpuImage& image);
// After the submission completed: the read-back as "frames/%05llu.ppm".
void frame_dump_write(const GpuImage& image, u64 number);

// After the submission completed: writes and frees the queued snapshots.
void debug_snapshots_write();
// Frees the queued snapshots unwritten (their submission did not run).
void debug_snapshots_drop();
// NX_SNAP_DRAWS lists a draw (read once).
bool debug_snap_draws_on();
// The draw number is listed in NX_SNAP_DRAWS.
bool debug_snap_wanted(u64 draw_number);
// Copies the image for a snapshot file named by `id`; the caller ended the open pass.
void debug_snapshot(VkCommandBuffer cb, GpuImage& image, u64 id);
// Queues a non-zero texture address, once, for the next texture dump.
void debug_dump_add(u64 texture);
// The queued texture addresses, emptied by every debug_dump_textures.
extern std::vector<u64> g_dump_extra;
// An occlusion query begun for the draw about to be recorded (NX_ZERO_DRAWS).
bool zero_draws_begin(VkCommandBuffer cb, const char* label);
void zero_draws_end(VkCommandBuffer cb);

struct Targets;
struct ShaderInfo;
struct DescriptorBinding;
struct Cmd;
namespace replay {
// NX_SNAP_FOLLOW is set (read once).
bool snap_follow_on();
// NX_SNAP_FOLLOW: a snapshot is wanted after this draw.
bool snap_follow(const Targets& targets, const ShaderInfo* vs, const ShaderInfo* fs, const std::vector<u64>& handles);
// The per-draw tracer after a recorded draw, and the skinning trace before its indices bind.
void trace_draw(const Targets& targets, u32 mode, bool indexed, const Cmd& cmd, const ShaderInfo* vs,
                const ShaderInfo* fs, const std::vector<const ShaderInfo*>& stages,
                const std::vector<const DescriptorBinding*>& bindings, const std::vector<u64>& handles);
// The tracer logs a draw of so many elements or instances as huge, whatever the switches.
inline bool huge_draw_counts(u32 count, s32 instances) {
  const u32 n = u32(instances) > 1 ? u32(instances) : 1u;
  return count > 262144 || u32(instances) > 1024 || count * n > 1048576;
}
// A probe of the tracer or the frame signature is on (read once): without one the tracer
// only logs huge draws.
bool trace_draw_on();
void trace_skin(bool indexed, const Cmd& cmd, const ShaderInfo* vs, const ShaderInfo* fs);
// Set once trace_skin found NX_TRACE_SKIN unset: the draw recorder then skips the call.
extern bool g_trace_skin_off;
// NX_SWAP_FS and NX_SKIP_FS: may replace the draw's fragment stage (the stage list then
// points at `scratch`); false drops the draw.
bool debug_shader_overrides(const std::vector<const ShaderInfo*>*& stages, const ShaderInfo*& fs,
                            std::vector<const ShaderInfo*>& scratch);
void trace_nan_write_back(const u8* source, const u8* destination, u64 size);
// The render-pass trace: one event with the targets and two values.
void trace_pass(const char* what, const Targets& targets, u32 a, u32 b);
// A recorded dispatch: its shader and group counts (0 for one whose counts the GPU holds).
void trace_compute_once(const ShaderInfo* shader, u32 x, u32 y, u32 z);
void trace_nan_dispatch(const ShaderInfo* shader);
}  // namespace replay

}  // namespace nx::nvn
