// The draw tracer's sections in files of their own: the scene-uniform, cube-target and
// shadow probes, the geometry probe with its dump files, and the glyph probe.
#pragma once
#include <string>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {
struct Targets;
struct ShaderInfo;
struct DescriptorBinding;
struct Cmd;
class Texture;
struct GpuImage;
}  // namespace nx::nvn

namespace nx::nvn::replay {

// What every section of one draw reads.
struct TracedDraw {
  const Targets& targets;
  bool indexed;
  const Cmd& cmd;
  const ShaderInfo* vs;
  const ShaderInfo* fs;
  const std::vector<const ShaderInfo*>& stages;
  const std::vector<const DescriptorBinding*>& bindings;
  const std::vector<u64>& handles;
  u64 draw;
  u64 frame;
  u32 count;  // elements
  u64 colour;  // colour target 0's texture address, 0 without one
};

// 9 x width within 16 of 16 x height.
bool aspect_16_9(u32 width, u32 height);

void trace_scene_uniforms(const TracedDraw& d);
void trace_cube_draw(const TracedDraw& d);
void trace_shadow_aux(const TracedDraw& d);
void trace_shadow_samplers(const TracedDraw& d);
void trace_shadow_writes(const TracedDraw& d);
// NX_TRACE_GEOMETRY for a traced draw (with NX_TRACE_GEOMETRY_DUMP its files).
void trace_geometry(const TracedDraw& d);
// One part of a geometry dump: "terrain-<draw>-<part>.bin" in the data folder, created
// only when no file of that name exists.
void dump_part(u64 draw, const char* part, const u8* data, u64 length);
// The glyph records of the vertex stage's storage buffer 0 against the atlas texture at
// `atlas` (0: none).
void trace_glyphs(u64 atlas);

}  // namespace nx::nvn::replay
