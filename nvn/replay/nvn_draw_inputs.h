// The vertex streams and index data of one draw, uploaded from guest memory.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/device/nvn_upload.h"
#include "nvn/front/nvn_cmd.h"
#include "runtime/types.h"

namespace nx::nvn {
struct ShaderInfo;
}

namespace nx::nvn::replay {

// One draw's inputs; stream_mask, index and index_type zero before each draw (value
// initialised, or those three cleared).
struct DrawInputs {
  Upload streams[15];  // only entries whose bit is set in stream_mask are filled
  u64 stream_sizes[15];  // bytes uploaded for them; 0 when the stream has no guest buffer
  Upload index;        // indexed draws
  u32 stream_mask = 0;
  u32 index_type = 0;  // VkIndexType
};

// What a draw's vertex shader inputs, read through the state's attributes and streams,
// ask of its vertex streams: which it reads and, per stream the state describes, the
// bytes one element needs (the most any of its inputs needs: they share the stream's
// stride and divisor), the stride and the divisor. It follows from the program and those
// attributes and streams alone.
struct VertexPlan {
  struct Input {
    u32 stream;
    u32 stride;
    u32 divisor;
    u64 need;
    mutable u64 seen_size;  // the stream's size the last counts were worked out with
  };
  u32 stream_mask = 0;
  std::vector<Input> inputs;
  // The last two counts worked out with this plan under the streams' sizes in `inputs`,
  // and the draw's own counts they came from: a draw met again mostly asks the same of
  // streams of the same sizes, and draws sharing a plan often take turns (two meshes of
  // one material).
  struct Counts {
    bool valid = false;
    bool indexed = false;
    s32 asked[4] = {};
    u32 count = 0, instances = 0;
  };
  mutable Counts last[2];
  mutable u8 replace = 0;  // the entry the next counts worked out take
};
void make_vertex_plan(const ShaderInfo* vs, VertexPlan& plan);

// Fills `in` for the draw; false only when an indexed draw's index data cannot be read
// (its address lies in no pool, or its bytes run past the end of one).
bool draw_inputs_shared(VkCommandBuffer cb, const ShaderInfo* vs, bool indexed, const Cmd& cmd, DrawInputs& in);
bool draw_inputs(VkCommandBuffer cb, const ShaderInfo* vs, bool indexed, const Cmd& cmd, DrawInputs& in);
// The same with the plan of the draw's vertex shader under the state now.
bool draw_inputs(VkCommandBuffer cb, const VertexPlan& plan, bool indexed, const Cmd& cmd, DrawInputs& in);
// Vertices times instances one draw runs at most: more than the guest's GPU shades in a
// frame. It is all that bounds draws whose shaders read no vertex buffer (they pull
// their data from storage buffers by vertex index), and a hung device ends the process.
constexpr u64 kMaxDrawVertices = u64(1) << 26;

// The vertex (or index) count and instance count the draw may run: a non-indexed draw
// stops at the last vertex its per-vertex streams' uploads hold, any draw at the last
// instance its per-instance streams hold, and vertices times instances at
// kMaxDrawVertices. Either is 0 when the draw starts past what its streams hold. Logs
// once when it cuts a draw by its streams and once when by the cap.
void draw_counts(const ShaderInfo* vs, bool indexed, const Cmd& cmd, const DrawInputs& in, u32& count,
                 u32& instances);
void draw_counts(const VertexPlan& plan, bool indexed, const Cmd& cmd, const DrawInputs& in, u32& count,
                 u32& instances);

// 64 zero bytes, bound as vertex binding 15 for attributes that read no stream.
Upload zero_stream();
// NX_CHECK_VERTS: reports vertex fetches that can run past the bound range.
// g_check_verts_off is set once it found the switch unset: the draw then skips the call.
extern bool g_check_verts_off;
void check_vertex_ranges(const ShaderInfo* vs, const ShaderInfo* fs, bool indexed, const Cmd& cmd,
                         const DrawInputs& in);

}  // namespace nx::nvn::replay
