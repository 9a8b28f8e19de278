// The per-draw tracer: after every recorded draw, the probes in their fixed order, the
// always-on huge-draw warning, the frame signature's draw record and the main trace of
// chosen draws (NX_TRACE_DRAWS and its detail switches). Nothing here changes a draw.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "game/guest_sites.h"
#include "nvn/diag/frame_sig.h"
#include "nvn/diag/trace_draw.h"
#include "nvn/diag/trace_read.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tools/diag_file.h"

namespace nx::nvn::replay {

namespace {

using ull = unsigned long long;
// At most this many huge-draw lines are logged per run, though the counter keeps counting.
constexpr u32 kHugeLines = 40;

// The environment is queried on each call. Only the statics below cache their answers.
bool on(const char* name) { return plat::env(name).has_value(); }

// The main trace's switches, read once.
struct Main {
  // Members are initialised in declaration order, and `from` and `triggered` read earlier members,
  // so `env` and `trigger` must stay above them.
  std::optional<std::string> env = plat::env("NX_TRACE_DRAWS");
  u64 from = env ? std::strtoull(env->c_str(), nullptr, 10) : 0;
  // NX_TRACE_TARGET is parsed as hexadecimal. The default 0 means any colour target.
  u64 target = std::strtoull(plat::env("NX_TRACE_TARGET").value_or("0").c_str(), nullptr, 16);
  std::optional<std::string> fs_hash = plat::env("NX_TRACE_FS_HASH");
  u64 count = [] {
    const auto v = plat::env("NX_TRACE_COUNT");
    return v ? std::strtoull(v->c_str(), nullptr, 10) : 80ull;
  }();
  std::string trigger = plat::env("NX_TRACE_TRIGGER_FILE").value_or("");
  bool triggered = trigger.empty();
  u64 traced = 0;
};

// The logged instance count is raised to at least 1, while huge_draw_counts receives the raw
// cmd.i[3].
void huge_draw(const TracedDraw& d) {
  static u32 big = 0;
  const u32 instances = std::max(u32(d.cmd.i[3]), 1u);
  if (!huge_draw_counts(d.count, d.cmd.i[3])) return;
  if (big < kHugeLines)
    log("nvn: huge draw %llu: vs %s fs %s %s count %u x%u", ull(d.draw), key_of(d.vs), key_of(d.fs),
        d.indexed ? "indexed" : "arrays", d.count, instances);
  big += 1;
}

// A row is 16 bytes read as four floats, so row r starts at byte r * 16.
std::string row_text(const GuestRead& g, u64 row) {
  float f[4];
  floats_at(g, row * 16, f);
  std::string out;
  appendf(out, "%g %g %g %g", double(f[0]), double(f[1]), double(f[2]), double(f[3]));
  return out;
}

void trace_vertices() {
  const State& st = g_state;
  // Only the first vertex binding and the first stream's stride are used.
  if (!st.vertex[0].address || st.streams.empty()) return;
  const u32 stride = st.streams[0].stride;
  // The number of words shown per vertex is stride / 4, kept within 1 to 8. A stride of 20 shows 5
  // words, 2 shows 1, and 48 shows 8.
  const u32 words = std::min(std::max(stride / 4, 1u), 8u);
  // ~u64(0) asks bound_read for as much of the binding as it will give.
  const GuestRead g = bound_read(st.vertex[0], ~u64(0));
  for (u32 v = 0; v < 3; ++v) {
    const u64 at = u64(v) * stride;
    // Stops at the first vertex whose words run past the readable bytes. A stride of 0 shows the
    // first vertex three times.
    if (!g.bytes || at + 4ull * words > g.size) break;
    std::string text;
    for (u32 w = 0; w < words; ++w) {
      u32 bits;
      float f;
      // The bytes are copied so unaligned guest data can be read, then shown both as a float and
      // as raw bits.
      std::memcpy(&bits, g.bytes + at + 4 * w, 4);
      std::memcpy(&f, &bits, 4);
      appendf(text, " %g[%08x]", double(f), bits);
    }
    log("  vertex %u (stride %u):%s", v, stride, text.c_str());
  }
}

std::string textures(const TracedDraw& d) {
  std::string list;
  // Walks only as far as the shorter of the binding and handle lists.
  for (size_t i = 0; i < d.bindings.size() && i < d.handles.size(); ++i) {
    u64 address = 0;
    SamplerInfo s{};
    ViewInfo view{};
    texture_for(d.handles[i], address, s, &view);
    const Texture* t = address ? get<Texture>(address) : nullptr;
    const GpuImage* image = t ? image_of(address) : nullptr;
    // Sampler, view and texture detail are logged for each texture when either switch is set.
    if (on("NX_TRACE_GLYPHS") || on("NX_TRACE_SAMPLERS"))
      log("  sampler for t%zu: min %u mag %u wrap %u/%u/%u compare %u/%u reduction %u lod %g..%g bias %g aniso %g; "
          "view levels %u+%u layers %u+%u swizzle %08x format %#x; texture levels %u swizzle %u%u%u%u pool %08x",
          i, s.min_filter, s.mag_filter, s.wrap[0], s.wrap[1], s.wrap[2], s.compare_mode, s.compare_func,
          s.reduction, double(s.min_lod), double(s.max_lod), double(s.lod_bias), double(s.max_anisotropy),
          view.base_level, view.level_count, view.base_layer, view.layer_count, view.swizzle, view.format,
          t ? t->levels : 0, t ? t->swizzle[0] : 0, t ? t->swizzle[1] : 0, t ? t->swizzle[2] : 0,
          t ? t->swizzle[3] : 0, t ? u32(t->pool) : 0);
    // Each entry holds the index, the handle, the resolved texture address, the size, the format
    // and " rt" for rendered images.
    appendf(list, " t%zu=%llx:%llx(%ux%u f%x%s)", i, ull(d.handles[i]), ull(address), t ? t->width : 0,
            t ? t->height : 0, t ? t->format : 0, image && image->rendered ? " rt" : "");
  }
  return list;
}

void trace_blocks(const TracedDraw& d) {
  const State& st = g_state;
  // Vertex bank n is stored at index n - 3, so index 0 is logged as c3 and banks 4 to 6 sit at
  // indices 1 to 3.
  const BufferRange& c3 = st.uniform[kVs][0];
  // 24 rows of 16 bytes, 384 bytes in all.
  const GuestRead vs_c3 = bound_read(c3, 24 * 16);
  if (on("NX_TRACE_VS_BLOCKS")) {
    log("widescreen buffer: gpu=%llx cpu=%llx size=%llu draw=%llu", ull(c3.address),
        ull(reinterpret_cast<uintptr_t>(vs_c3.bytes)), ull(c3.size), ull(d.draw));
    for (u64 row = 0; row < 24 && (row + 1) * 16 <= vs_c3.size; ++row)
      log("  vs c3[%d]: %s", int(row), row_text(vs_c3, row).c_str());
  }
  // Rows 42 to 46 end at byte 47 * 16 = 752, hence the size test.
  if (on("NX_TRACE_VS_SHADOW") && c3.size >= 752) {
    const GuestRead g = bound_read(c3, 752);
    for (u64 row = 42; row <= 46; ++row)
      log("  vs shadow c3[%d] @%llx: %s", int(row), ull(c3.address + row * 16), row_text(g, row).c_str());
  }
  if (on("NX_TRACE_VS_BLOCKS"))
    for (int bank = 4; bank <= 6; ++bank) {
      const BufferRange& r = st.uniform[kVs][bank - 3];
      if (!r.address || !r.size) continue;
      const GuestRead g = bound_read(r, 64);
      log("  vs c%d: %s | %s | %s | %s", bank, row_text(g, 0).c_str(), row_text(g, 1).c_str(),
          row_text(g, 2).c_str(), row_text(g, 3).c_str());
    }
  // Logged for every traced draw with a bound c3, whatever switches are set.
  if (c3.address && c3.size)
    log("  vs c3 @%llx: %s | %s", ull(c3.address), row_text(vs_c3, 0).c_str(), row_text(vs_c3, 1).c_str());
  const BufferRange& fs_c3 = st.uniform[kFs][0];
  // The fragment c3 block is shown up to 8 rows, limited by both its size and the bytes read.
  if (fs_c3.size >= 16) {
    const GuestRead g = bound_read(fs_c3, 8 * 16);
    for (u64 row = 0; row < 8 && (row + 1) * 16 <= fs_c3.size; ++row)
      log("  fs c3[%llu] @%llx: %s", ull(row), ull(fs_c3.address + row * 16), row_text(g, row).c_str());
  }
}

void trace_storage_and_constants(const TracedDraw& d) {
  const State& st = g_state;
  // The first two vertex storage slots, 32 bytes each, shown as 8 floats. A float past the
  // readable bytes is printed as -1.
  for (int slot = 0; slot < 2; ++slot) {
    const BufferRange& r = st.storage[kVs][slot];
    if (!r.address) continue;
    const GuestRead g = bound_read(r, 32);
    std::string text;
    for (u64 k = 0; k < 8; ++k) {
      float f = -1;
      if (g.bytes && 4 * k + 4 <= g.size) std::memcpy(&f, g.bytes + 4 * k, 4);
      appendf(text, " %g", double(f));
    }
    log("  vs s%d @%llx+%llx:%s", slot, ull(r.address), ull(r.size), text.c_str());
  }
  if (d.vs) {
    const std::vector<u8>& c = d.vs->const_data;
    std::string words;
    // Up to the first 256 bytes, that is 64 words, of the vertex shader's constant data, shown in
    // hex.
    for (size_t k = 0; k + 4 <= std::min<size_t>(c.size(), 256); k += 4) {
      u32 w;
      std::memcpy(&w, c.data() + k, 4);
      appendf(words, " %x", w);
    }
    log("  vs constants %zu bytes:%s", c.size(), words.c_str());
  }
  if (d.fs) {
    const std::vector<u8>& c = d.fs->const_data;
    float f[4] = {-1, -1, -1, -1};
    // The first four fragment constant floats. Any missing one stays -1.
    for (size_t k = 0; k < 4 && 4 * k + 4 <= c.size(); ++k) std::memcpy(&f[k], c.data() + 4 * k, 4);
    log("  fs constants %zu bytes: %g %g %g %g", c.size(), double(f[0]), double(f[1]), double(f[2]), double(f[3]));
  }
}

void trace_state(const TracedDraw& d) {
  const State& st = g_state;
  // The format is printed as -1 when the colour target has no image.
  const GpuImage* image = d.colour ? image_of(d.colour) : nullptr;
  const BlendTarget& b = st.blend[0];
  log("  blend %u (%u %u %u %u eq %u %u) mask %x logic %x alpha %x fmt %d", st.color.blend_enable[0], b.src_color,
      b.dst_color, b.src_alpha, b.dst_alpha, b.color_equation, b.alpha_equation, st.channel_mask[0],
      st.color.logic_op, st.color.alpha_test, image ? int(image->format) : -1);
  log("  depth func %u write %u", st.depth_stencil.depth_func, st.depth_stencil.depth_write);
  log("  viewport %d %d %d %d (%d) scissor %d %d %d %d (%d) cull %u front %u depth %g..%g test %u", st.viewport[0],
      st.viewport[1], st.viewport[2], st.viewport[3], st.viewport_set, st.scissor[0], st.scissor[1], st.scissor[2],
      st.scissor[3], st.scissor_set, st.polygon.cull_face, st.polygon.front_face, double(st.depth_near),
      double(st.depth_far), st.depth_stencil.depth_test);
}

void main_trace(const TracedDraw& d, u32 mode) {
  static Main m;
  if (!m.env) return;
  // The trigger is polled only on every 500th draw, before the other filters, so it can arrive
  // while no draw qualifies.
  if (!m.triggered && d.draw % 500 == 0) {
    if (tools::trigger_present(m.trigger, "widescreen trace")) {
      m.triggered = true;
      log("widescreen trace: trigger received at draw %llu frame %llu", ull(d.draw), ull(d.frame));
    }
  }
  // `traced` counts only draws that pass every filter, and tracing stops for the run once it
  // reaches `count`.
  if (!m.triggered || d.draw < m.from || m.traced >= m.count) return;
  if (m.target && d.colour != m.target) return;
  // A substring test, so NX_TRACE_FS_HASH may list several fragment keys in one string.
  if (m.fs_hash && (!d.fs || m.fs_hash->find(d.fs->key) == std::string::npos)) return;
  m.traced += 1;
  if (on("NX_TRACE_GEOMETRY")) trace_geometry(d);
  if (on("NX_TRACE_VERTS")) trace_vertices();
  // Built before the block dumps, so the sampler lines come first. The list itself is printed at
  // the end of the summary line.
  const std::string list = textures(d);
  trace_blocks(d);
  if (on("NX_TRACE_GLYPHS")) trace_glyphs(game::kGlyphAtlasTexture);
  trace_storage_and_constants(d);
  trace_state(d);
  log("draw %llu: vs %s fs %s mode %u %s count %d x%d targets %u:%llx depth %llx%s", ull(d.draw), key_of(d.vs),
      key_of(d.fs), mode, d.indexed ? "indexed" : "arrays", s32(d.count), d.cmd.i[3], d.targets.color_count,
      ull(d.colour), ull(d.targets.depth), list.c_str());
}

}  // namespace

// Reads up to three 64-byte records from vertex storage slot 0 and checks the atlas texels around
// each record's centre.
void trace_glyphs(u64 atlas) {
  const BufferRange& s0 = g_state.storage[kVs][0];
  if (s0.size < 64) return;
  const GuestRead g = bound_read(s0, 3 * 64);
  const Texture* t = atlas ? get<Texture>(atlas) : nullptr;
  for (u64 r = 0; r < 3 && (r + 1) * 64 <= g.size; ++r) {
    const u8* rec = g.bytes + r * 64;
    float f[8];
    std::memcpy(f, rec, sizeof f);
    u32 x = 0, y = 0, nonzero = 0, max = 0;
    if (t && t->data && t->width && t->height) {
      // The centre of the rectangle held in floats 4 to 7, scaled to texels. With f4 = 0.25, f6 =
      // 0.75 and a width of 512, cx = 0.5 * 512 = 256.
      const double cx = (double(f[4]) + double(f[6])) / 2 * t->width, cy = (double(f[5]) + double(f[7])) / 2 * t->height;
      // A non-finite centre becomes 0, and a finite one is clamped to the last texel.
      x = std::isfinite(cx) ? u32(std::clamp(cx, 0.0, double(t->width - 1))) : 0;
      y = std::isfinite(cy) ? u32(std::clamp(cy, 0.0, double(t->height - 1))) : 0;
      // The 41 x 41 window, cut to the texture and to its storage.
      const u64 pitch = t->stride ? t->stride : t->width;
      // The window reaches 20 texels either side and is clipped at the edges. At x = 5, x0 is 0,
      // so fewer than the logged 1681 (41 * 41) texels are visited.
      const u32 x0 = x > 20 ? x - 20 : 0, y0 = y > 20 ? y - 20 : 0;
      const u32 x1 = std::min(x + 20, t->width - 1), y1 = std::min(y + 20, t->height - 1);
      for (u32 yy = y0; yy <= y1; ++yy)
        for (u32 xx = x0; xx <= x1; ++xx) {
          const u64 at = u64(yy) * pitch + xx;
          // Offsets at or past held_bytes are skipped rather than read.
          if (at >= held_bytes(*t)) continue;
          const u8 v = t->data[at];
          if (v) ++nonzero;
          max = std::max<u32>(max, v);
        }
    }
    log("  glyph %llu atlas memory at %u,%u: %u of 1681 non-zero, max %u", ull(r), x, y, nonzero, max);
    u32 w[16];
    // The same record, also dumped as 16 raw words.
    std::memcpy(w, rec, 64);
    log("  glyph %llu: %08x %08x %08x %08x | %08x %08x %08x %08x | %08x %08x %08x %08x | %08x %08x %08x %08x", ull(r),
        w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]);
  }
}

namespace {
bool probes_on() {
  // Read once. NX_TRACE_DRAWS counts as a probe too, so the main trace turns on the rest of the
  // probe path.
  static const bool probes = on("NX_TRACE_SCENE_UNIFORMS") || on("NX_TRACE_CUBE_DRAWS") ||
                             on("NX_TRACE_SHADOW_AUX") || on("NX_TRACE_SHADOWS") ||
                             on("NX_TRACE_SHADOW_WRITES") || on("NX_TRACE_DRAWS");
  return probes;
}
}  // namespace

// The tracer is needed when any probe or the frame signature is on.
bool trace_draw_on() { return probes_on() || frame_sig_on(); }

void trace_draw(const Targets& targets, u32 mode, bool indexed, const Cmd& cmd, const ShaderInfo* vs,
                const ShaderInfo* fs, const std::vector<const ShaderInfo*>& stages,
                const std::vector<const DescriptorBinding*>& bindings, const std::vector<u64>& handles) {
  // With every probe off a draw costs this test, the huge-draw test and the signature's.
  const bool probes = probes_on();
  // Indexed draws take their count from cmd.i[0] and array draws from cmd.i[1]. Instances are in
  // cmd.i[3] for both.
  const u32 count = u32(indexed ? cmd.i[0] : cmd.i[1]);
  const u64 colour = targets.color_count ? targets.colors[0] : 0;
  // One TracedDraw, carrying this draw's and frame's numbers, is shared by every probe below.
  const TracedDraw d{targets, indexed, cmd, vs, fs, stages, bindings, handles, draw_number(), frame_number(), count,
                     colour};
  // The probes run in a fixed order. huge_draw runs even with every probe off.
  if (probes) trace_scene_uniforms(d);
  huge_draw(d);
  if (probes) trace_cube_draw(d);
  if (frame_sig_on())
    frame_sig_draw(targets, indexed, count, std::max(u32(cmd.i[3]), 1u), fs, stages, bindings, handles);
  // With probes off, only the huge-draw check and the signature record have run.
  if (!probes) return;
  trace_shadow_aux(d);
  trace_shadow_samplers(d);
  trace_shadow_writes(d);
  main_trace(d, mode);
}

}  // namespace nx::nvn::replay
