#include "nvn/replay/nvn_draw_inputs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_program.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_written.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::nvn::replay {

namespace {

using ull = unsigned long long;

constexpr u32 kStreams = 15;
constexpr u64 kStreamLimit = 64ull << 20;
constexpr u32 kIndexUint16 = 0;  // VK_INDEX_TYPE_UINT16

// The stream a vertex shader input reads, or -1 when it has no attribute or the
// attribute's stream is past the bindable ones.
int input_stream(const ShaderIo& io) {
  if (io.location < 0 || u64(io.location) >= g_state.attribs.size()) return -1;
  const u32 s = g_state.attribs[io.location].stream;
  return s < kStreams ? int(s) : -1;
}

// Where a vertex buffer's bytes were found last: draws mostly bind the buffers the draw
// before bound. Only for pools over guest memory of their own, whose place changes only
// with the pools registered or the guest's memory map (a mapped pool's pages change
// without either).
struct StreamPlace {
  u64 address = 0, size = 0, pools = 0, vm = 0;
  const u8* data = nullptr;
  u64 bound = 0, readable = 0;
};
thread_local StreamPlace t_places[kStreams];

// The guest bytes of vertex buffer s that can be read: the bound size up to 64 MiB,
// cut where its pool (or mapping) ends so a buffer bound past the end reads no further.
__attribute__((noinline)) const u8* find_stream_bytes(u32 s, u64 pools, u64 vm, u64& bound, u64& readable) {
  const BufferRange& vb = g_state.vertex[s];
  StreamPlace& place = t_places[s];
  place.data = nullptr;
  bound = readable = 0;
  const u8* data = vb.address ? guest_bytes(vb.address) : nullptr;
  if (!data) return nullptr;
  bound = std::min(vb.size, kStreamLimit);
  readable = std::min(bound, guest_extent(vb.address));
  const MemoryPool* pool = pool_at_gpu(vb.address, nullptr);
  if (pool && pool->memory) place = {vb.address, vb.size, pools, vm, data, bound, readable};
  return data;
}

inline const u8* stream_bytes(u32 s, u64& bound, u64& readable) {
  const BufferRange& vb = g_state.vertex[s];
  const StreamPlace& place = t_places[s];
  const u64 pools = pools_generation(), vm = vm_generation();
  if (place.data && place.address == vb.address && place.size == vb.size && place.pools == pools && place.vm == vm) {
    bound = place.bound;
    readable = place.readable;
    return place.data;
  }
  return find_stream_bytes(s, pools, vm, bound, readable);
}

bool check_on() {
  static const bool on = plat::env("NX_CHECK_VERTS").has_value();
  return on;
}

}  // namespace

bool g_check_verts_off = false;

void make_vertex_plan(const ShaderInfo* vs, VertexPlan& plan) {
  plan.stream_mask = 0;
  plan.inputs.clear();
  plan.last[0].valid = plan.last[1].valid = false;
  if (!vs) return;
  for (const ShaderIo& io : vs->reflection.inputs) {
    const int s = input_stream(io);
    if (s < 0) continue;
    plan.stream_mask |= 1u << s;
    if (u64(s) >= g_state.streams.size()) continue;
    const VertexAttrib& attr = g_state.attribs[io.location];
    const VertexStream& st = g_state.streams[s];
    const u64 need = u64(attr.offset) + vk_block_bytes(vk_vertex_format(attr.format));
    // Elements a stream holds only fall as the bytes one needs grow: its input needing
    // the most bounds it for all.
    auto same = std::find_if(plan.inputs.begin(), plan.inputs.end(),
                             [&](const VertexPlan::Input& input) { return input.stream == u32(s); });
    if (same == plan.inputs.end())
      plan.inputs.push_back({u32(s), st.stride, st.divisor, need, 0});
    else
      same->need = std::max(same->need, need);
  }
}

bool draw_inputs(VkCommandBuffer cb, const ShaderInfo* vs, bool indexed, const Cmd& cmd, DrawInputs& in) {
  static thread_local VertexPlan plan;
  make_vertex_plan(vs, plan);
  return draw_inputs(cb, plan, indexed, cmd, in);
}

bool draw_inputs(VkCommandBuffer cb, const VertexPlan& plan, bool indexed, const Cmd& cmd, DrawInputs& in) {
  in.stream_mask |= plan.stream_mask;
  for (u32 m = in.stream_mask; m; m &= m - 1) {
    const u32 s = u32(__builtin_ctz(m));
    u64 bound = 0, length = 0;
    const u8* data = stream_bytes(s, bound, length);
    const u64 size = data && bound ? (bound + 15) & ~u64(15) : 16;
    in.streams[s] = read_upload(cb, data, length, size, 16);
    in.stream_sizes[s] = data && bound ? size : 0;
  }
  if (!indexed) return true;

  const u64 address = cmd.a[0];
  const u8* indices = guest_bytes(address);
  if (!indices) return false;
  const u32 nvn_type = cmd.mask;
  in.index_type = vk_index_type(nvn_type);
  const u64 count = u32(cmd.i[0]);
  const u64 stride = index_size(nvn_type);
  const u64 length = count * stride;
  // Index data running past its pool would be read from whatever lies beyond.
  if (guest_extent(address) < length) return false;
  if (stride == 1) {
    if (written_overlaps(indices, length)) {
      static u32 stale_logged = 0;
      if (stale_logged < 16) {
        ++stale_logged;
        log("nvn: 8-bit indices written by a dispatch: stale");
      }
    }
    in.index = upload_alloc(count * 2, 16);
    if (in.index.host) {
      u16* wide = reinterpret_cast<u16*>(in.index.host);
      for (u64 k = 0; k < count; ++k) wide[k] = indices[k];
    }
    in.index_type = kIndexUint16;
    return true;
  }
  if (!written_read(cb, indices, length, length, stride, in.index))
    in.index = dedup_upload(indices, length, length, 16);
  return true;
}

bool draw_inputs_shared(VkCommandBuffer cb, const ShaderInfo* vs, bool indexed, const Cmd& cmd, DrawInputs& in) {
  return draw_inputs(cb, vs, indexed, cmd, in);
}

void draw_counts(const ShaderInfo* vs, bool indexed, const Cmd& cmd, const DrawInputs& in, u32& count,
                 u32& instances) {
  static thread_local VertexPlan plan;
  make_vertex_plan(vs, plan);
  draw_counts(plan, indexed, cmd, in, count, instances);
}

void draw_counts(const VertexPlan& plan, bool indexed, const Cmd& cmd, const DrawInputs& in, u32& count,
                 u32& instances) {
  // A stream without a guest buffer bounds nothing: it is not the guest's data.
  auto size_of = [&](u32 s) { return in.stream_mask & 1u << s ? in.stream_sizes[s] : 0; };
  bool sizes_same = true;
  for (const VertexPlan::Input& input : plan.inputs) sizes_same &= size_of(input.stream) == input.seen_size;
  if (sizes_same) {
    for (const VertexPlan::Counts& last : plan.last)
      if (last.valid && last.indexed == indexed && last.asked[0] == cmd.i[0] && last.asked[1] == cmd.i[1] &&
          last.asked[2] == cmd.i[2] && last.asked[3] == cmd.i[3]) {
        count = last.count;
        instances = last.instances;
        return;
      }
  } else {
    // Counts worked out under other sizes stand no more.
    plan.last[0].valid = plan.last[1].valid = false;
  }
  const u64 asked_count = u32(indexed ? cmd.i[0] : cmd.i[1]);
  const u64 asked_instances = cmd.i[3] >= 2 ? u32(cmd.i[3]) : 1;
  // Elements (vertex indices, or instance indices for per-instance streams) the uploads hold.
  u64 vertex_room = ~u64(0), instance_room = ~u64(0);
  for (const VertexPlan::Input& input : plan.inputs) {
    const u64 size = input.seen_size = size_of(input.stream);
    if (!size) continue;
    u64 elements = size < input.need ? 0 : input.stride ? (size - input.need) / input.stride + 1 : ~u64(0);
    if (input.divisor == 0) {
      vertex_room = std::min(vertex_room, elements);
    } else {
      if (__builtin_mul_overflow(elements, u64(input.divisor), &elements)) elements = ~u64(0);
      instance_room = std::min(instance_room, elements);
    }
  }
  u64 vertices = asked_count, many = asked_instances;
  if (!indexed) {
    const u64 first = u32(cmd.i[0]);
    vertices = first >= vertex_room ? 0 : std::min(vertices, vertex_room - first);
  }
  const u64 base = u32(cmd.i[2]);
  many = base >= instance_room ? 0 : std::min(many, instance_room - base);
  const bool by_streams = vertices != asked_count || many != asked_instances;
  if (vertices > kMaxDrawVertices) vertices = kMaxDrawVertices;
  if (vertices && many > kMaxDrawVertices / vertices) many = std::max<u64>(1, kMaxDrawVertices / vertices);
  if (vertices != asked_count || many != asked_instances) {
    static bool logged_streams = false, logged_cap = false;
    bool& logged = by_streams ? logged_streams : logged_cap;
    if (!logged) {
      logged = true;
      log("nvn: a draw of %llu %s x %llu instances passes %s: cut to %llu x %llu (logged once)", (ull)asked_count,
          indexed ? "indices" : "vertices", (ull)asked_instances,
          by_streams ? "what its vertex buffers hold" : "the vertices one draw may run", (ull)vertices, (ull)many);
    }
  }
  count = u32(vertices);
  instances = u32(many);
  plan.last[plan.replace] = {true, indexed, {s32(cmd.i[0]), s32(cmd.i[1]), s32(cmd.i[2]), s32(cmd.i[3])}, count, instances};
  plan.replace ^= 1;
}

Upload zero_stream() {
  if (draw_slow(kSlowUploads)) {
    Upload u = upload_alloc(64, 16);
    if (u.host) std::fill_n(u.host, 64, u8(0));
    return u;
  }
  static const u8 zeros[64] = {};
  // Bytes that never change: the place they went stands while the place generation does.
  static Upload last{};
  static u64 last_generation = 0;
  const u64 generation = place_generation();
  if (generation && generation == last_generation) {
    dedup_reused(64);
    return last;
  }
  last = dedup_upload(zeros, 64, 64, 16);
  // Under the generation after the upload: space that ran out starts a new one first.
  last_generation = last.buffer ? place_generation() : 0;
  return last;
}

void check_vertex_ranges(const ShaderInfo* vs, const ShaderInfo* fs, bool indexed, const Cmd& cmd,
                         const DrawInputs& in) {
  if (!check_on()) g_check_verts_off = true;
  if (!check_on() || !vs) return;
  const u64 count = u32(indexed ? cmd.i[0] : cmd.i[1]);
  if (!count) return;

  s64 first = 0, last = 0;
  if (indexed) {
    const u64 address = cmd.a[0];
    const u64 stride = index_size(cmd.mask);
    const u8* data = guest_bytes(address);
    // Only the indices the pool holds are scanned.
    const u64 n = data ? std::min(count, guest_extent(address) / stride) : 0;
    const u64 restart = stride == 1 ? 0xff : stride == 2 ? 0xffff : 0xffffffffull;
    u64 lo = ~0ull, hi = 0;
    for (u64 k = 0; k < n; ++k) {
      u64 v = 0;  // index data need not be aligned
      std::memcpy(&v, data + k * stride, stride);
      if (v == restart) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (lo > hi) return;  // every index restarts, or none could be read
    first = s64(lo) + cmd.i[1];
    last = s64(hi) + cmd.i[1];
  } else {
    first = cmd.i[0];
    last = first + s64(count) - 1;
  }
  const u64 last_instance = u64(u32(cmd.i[2])) + std::max<u64>(u32(cmd.i[3]), 1) - 1;

  static u64 total = 0;
  static std::unordered_map<std::string, u64> by_key;
  for (const ShaderIo& io : vs->reflection.inputs) {
    const int s = input_stream(io);
    if (s < 0 || u64(s) >= g_state.streams.size() || !(in.stream_mask & 1u << s)) continue;
    const VertexAttrib& attr = g_state.attribs[io.location];
    const VertexStream& st = g_state.streams[s];
    const u64 element = st.divisor ? last_instance / st.divisor : u64(std::max<s64>(last, 0));
    const u64 needed = attr.offset + element * st.stride + vk_block_bytes(vk_vertex_format(attr.format));
    u64 bound = 0, copied = 0;
    stream_bytes(u32(s), bound, copied);
    // Bytes past what was copied read as zeros, not as the guest's data.
    if (copied >= needed) continue;
    ++total;
    const char* fs_key = fs ? fs->key.c_str() : "-";
    const u64 n = ++by_key[vs->key + ' ' + fs_key + ' ' + char('a' + s)];
    if (n <= 3 || (n & (n - 1)) == 0)
      log("nvn: vertex fetch past the bound range (%llu so far; #%llu of vs %s fs %s): stream %u loc %u fmt %#x off "
          "%u stride %u div %u, vertices %llu..%llu instances ..%llu, needs %llu bytes, bound %llu at %llx (copied "
          "%llu)",
          (ull)total, (ull)n, vs->key.c_str(), fs_key, u32(s), u32(io.location), attr.format, attr.offset, st.stride,
          st.divisor, (ull)first, (ull)last, (ull)last_instance, (ull)needed, (ull)bound,
          (ull)g_state.vertex[s].address, (ull)copied);
    return;
  }
}

}  // namespace nx::nvn::replay
