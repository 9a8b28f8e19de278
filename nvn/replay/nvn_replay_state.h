// The replay state: a mirror of the guest command buffer's bindings and render state
// that the replayed commands change and draws, dispatches and clears read.
#pragma once
#include <vector>

#include "nvn/front/nvn_state_records.h"
#include "runtime/types.h"

namespace nx::nvn::replay {

struct BufferRange {
  u64 address = 0;
  u64 size = 0;
};

struct State {
  u64 program = 0;
  BufferRange uniform[6][18];
  BufferRange storage[6][16];
  BufferRange vertex[16];
  u64 textures[6][32] = {};
  u64 images[6][16] = {};
  u64 texture_pool = 0, sampler_pool = 0;
  std::vector<VertexAttrib> attribs;
  std::vector<VertexStream> streams;
  BlendTarget blend[8];
  ColorStateInfo color;
  u8 channel_mask[8] = {};
  DepthStencilInfo depth_stencil;
  PolygonInfo polygon;
  float blend_color[4] = {};
  s32 viewport[4] = {};
  s32 scissor[4] = {};
  u8 rasterizer_discard = 0, render_enable = 1, viewport_set = 0, scissor_set = 0;
  float depth_near = 0, depth_far = 1;
  u8 stencil_ref[2] = {};       // front, back
  u8 stencil_compare[2] = {0xff, 0xff};
  u8 stencil_write[2] = {0xff, 0xff};
  float offset_factor = 0, offset_units = 0, offset_clamp = 0;
  u8 depth_bounds_enable = 0, depth_clamp = 0, alpha_to_coverage = 0;
  float depth_bounds_min = 0, depth_bounds_max = 1;
};

// One process-wide state; only the submit job touches it, under the GPU lock. Nothing
// in it is reset between submits.
extern State g_state;

// Raised by every replayed command that changes the pipeline state remembered draws are
// found by (blend to polygon, depth clamp, alpha to coverage, vertex attributes and
// streams) and at each submit's start: while it stands, that state is as the last draw
// read it, and the draw need not compare it again.
extern u64 g_pipeline_marks;
inline void mark_pipeline_state() { ++g_pipeline_marks; }

// Draw counters: total, no program, no vertex shader, no pipeline, no indices, performed,
// 6, dispatches, passes ended by a draw's uploads or layout changes, by new targets.
enum : int { kStatDraws = 0, kStatPerformed = 5, kStatDispatches = 7, kStatUploadEnds = 8, kStatTargetEnds = 9,
             kStatCount = 10 };
extern u64 g_stats[kStatCount];

// The host pointer of an NVN GPU address through the pool holding it; null when none.
u8* guest_bytes(u64 gpu);
// The bytes from an NVN GPU address to the end of its pool (for a virtual pool, to the
// end of the mapping holding it); 0 outside every pool or mapping. Readers of guest
// bytes clamp to it.
u64 guest_extent(u64 gpu);
// The host pointer of `size` bytes from an NVN GPU address when all of them lie in one
// pool and are contiguous in host memory; null otherwise.
u8* guest_span(u64 gpu, u64 size);
// The same for at most `size` bytes: `size` is cut to what the pool holds from there.
u8* guest_span_clamped(u64 gpu, u64& size);

}  // namespace nx::nvn::replay
