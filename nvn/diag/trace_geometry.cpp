// The draw trace's geometry probe: whether the draw's index, vertex and c6/c7 bytes were
// written by a compute dispatch, their statistics, and optional dumps of them to files.
// Every read stops at the bound size and where guest memory ends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "nvn/diag/trace_draw.h"
#include "nvn/diag/trace_read.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_program.h"
#include "nvn/replay/nvn_written.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tools/diag_file.h"

namespace nx::nvn::replay {

namespace {

using ull = unsigned long long;
// Parts larger than 16 MiB are not dumped.
constexpr u64 kDumpLimit = 16ull << 20;
// Compared with vk_vertex_format's result, so only three-float attributes are measured below.
constexpr u32 kR32G32B32Sfloat = 106;

// Size is 1, 2 or 4; the bytes land in the low end of a zeroed word on a little-endian host.
u32 index_at(const u8* p, u32 size) {
  u32 v = 0;
  std::memcpy(&v, p, size);
  return v;
}

}  // namespace

void dump_part(u64 draw, const char* part, const u8* data, u64 length) {
  // Null, empty or oversized data writes nothing and logs nothing.
  if (!data || !length || length > kDumpLimit) return;
  char path[1024];
  std::snprintf(path, sizeof path, "%s/terrain-%llu-%s.bin", plat::data_root().c_str(), ull(draw), part);
  // A file of an earlier run stays; "x" keeps a concurrent run's file too.
  if (FILE* old = plat::fopen_utf8(path, "rb")) {
    std::fclose(old);
    return;
  }
  tools::DiagFile file;
  // The exclusive "x" mode makes the open fail if another process created the file since the check
  // above.
  if (!file.open(path, "wbx", "terrain dump")) return;
  // A failed write or close logs 0 bytes written against the full length.
  const bool written = file.write(data, length) && file.close();
  log("terrain dump: %s %llu/%llu bytes", path, ull(written ? length : 0), ull(length));
}

void trace_geometry(const TracedDraw& d) {
  const Cmd& cmd = d.cmd;
  const u32 size = index_size(cmd.mask);
  // Only indexed draws with an index address and between 1 and 999999 elements.
  if (!d.indexed || !cmd.a[0] || d.count < 1 || d.count > 999999) return;
  const State& st = g_state;
  // The index data the element count asks for, as far as guest memory holds it.
  const GuestRead indices = guest_read(cmd.a[0], u64(d.count) * size);
  // Vertex streams 0 and 1 and vertex blocks 3 and 4 (banks c6 and c7) are read to their full
  // bound size.
  const GuestRead vertex[2] = {bound_read(st.vertex[0], ~u64(0)), bound_read(st.vertex[1], ~u64(0))};
  const GuestRead banks[2] = {bound_read(st.uniform[kVs][3], ~u64(0)), bound_read(st.uniform[kVs][4], ~u64(0))};
  log("terrain gpu overlap: indices=%d separate=%d", written_overlaps(indices.bytes, indices.size) ? 1 : 0,
      written_separate() ? 1 : 0);
  for (int k = 0; k < 2; ++k)
    log("terrain gpu overlap: vertex%d=%d", k, written_overlaps(vertex[k].bytes, vertex[k].size) ? 1 : 0);
  for (int k = 0; k < 2; ++k)
    log("terrain gpu overlap: c%d=%d", 6 + k, written_overlaps(banks[k].bytes, banks[k].size) ? 1 : 0);
  if (plat::env("NX_TRACE_GEOMETRY_DUMP")) {
    dump_part(d.draw, "indices", indices.bytes, indices.size);
    dump_part(d.draw, "vertex0", vertex[0].bytes, vertex[0].size);
    dump_part(d.draw, "vertex1", vertex[1].bytes, vertex[1].size);
    dump_part(d.draw, "c6", banks[0].bytes, banks[0].size);
    dump_part(d.draw, "c7", banks[1].bytes, banks[1].size);
  }
  // Only whole indices are counted; lo starts at ~0 only when there is one, so an empty read logs
  // min and max 0.
  const u64 readable = indices.size / size;
  u32 lo = readable ? ~0u : 0, hi = 0;
  for (u64 i = 0; i < readable; ++i) {
    const u32 v = index_at(indices.bytes + i * size, size);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // The base vertex is added to every index before the vertex lookups below.
  const s32 base = cmd.i[1];
  log("terrain geometry: index count=%d size=%u base=%d min=%u max=%u", s32(d.count), size, base, lo, hi);
  if (!d.vs) return;
  for (const ShaderIo& io : d.vs->reflection.inputs) {
    // Only locations 0 to 15 that the attribute table holds.
    if (io.location < 0 || io.location > 15 || u64(io.location) >= st.attribs.size()) continue;
    const VertexAttrib& a = st.attribs[io.location];
    // An unknown stream gives stride 0, so every index reads the same vertex; a stream of 16 or
    // more gives an empty buffer and no reads.
    const u32 stride = a.stream < st.streams.size() ? st.streams[a.stream].stride : 0;
    const BufferRange buffer = a.stream < 16 ? st.vertex[a.stream] : BufferRange{};
    const u32 vk = vk_vertex_format(a.format);
    log("terrain geometry: loc=%u format=%x vkformat=%u stream=%u offset=%u stride=%u buffer=%llx size=%llu",
        u32(io.location), a.format, vk, a.stream, a.offset, stride, ull(buffer.address), ull(buffer.size));
    if (vk != kR32G32B32Sfloat) continue;
    const GuestRead bytes = bound_read(buffer, ~u64(0));
    u32 valid = 0;
    float mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    for (u64 i = 0; i < readable; ++i) {
      const s64 v = s64(index_at(indices.bytes + i * size, size)) + base;
      if (v < 0) continue;
      const u64 at = u64(v) * stride + a.offset;
      // Vertices whose byte offset would wrap past 64 bits are skipped.
      if (stride && u64(v) > (~u64(0) - a.offset) / stride) continue;
      // All 12 bytes of the position must lie inside the stream.
      if (!bytes.bytes || at > bytes.size || bytes.size - at < 12) continue;
      float p[3];
      std::memcpy(p, bytes.bytes + at, 12);
      // Non-finite positions are left out, and the first valid one seeds both min and max.
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
      for (int k = 0; k < 3; ++k) {
        mn[k] = valid ? std::min(mn[k], p[k]) : p[k];
        mx[k] = valid ? std::max(mx[k], p[k]) : p[k];
      }
      ++valid;
    }
    log("terrain geometry: loc=%u valid=%u min=%g,%g,%g max=%g,%g,%g (guest memory)", u32(io.location), valid,
        double(mn[0]), double(mn[1]), double(mn[2]), double(mx[0]), double(mx[1]), double(mx[2]));
  }
}

}  // namespace nx::nvn::replay
