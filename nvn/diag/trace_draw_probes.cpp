// The draw tracer's probes of chosen draws: scene uniforms of full-size 16:9 targets,
// draws into cube maps, and the shadow passes (small targets, depth-compare samplers and
// shadow-map writes). Each is behind its own switch and stops at its own cap.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "nvn/diag/trace_draw.h"
#include "nvn/diag/trace_read.h"
#include "game/guest_shaders.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn::replay {

namespace {

using ull = unsigned long long;

// A switch counts as on whenever its variable is present, whatever its value.
bool on(const char* name) { return plat::env(name).has_value(); }
// An unset variable reads as "0"; strtoull stops at the first non-digit, so "120x" gives 120 and
// text without leading digits gives 0.
u64 decimal(const char* name) { return std::strtoull(plat::env(name).value_or("0").c_str(), nullptr, 10); }

// A texture address with its guest object and image (either may be missing).
struct Tex {
  // Zero means no texture; tex then leaves both pointers null.
  u64 address = 0;
  const Texture* t = nullptr;
  const GpuImage* image = nullptr;
  // gw and gh are the guest object's size, w and h its host image's size; each reads 0 when that
  // half is missing, and scale falls back to 1.0 without an image.
  u32 gw() const { return t ? t->width : 0; }
  u32 gh() const { return t ? t->height : 0; }
  u32 w() const { return image ? image->width : 0; }
  u32 h() const { return image ? image->height : 0; }
  double scale() const { return image ? double(image->scale) : 1.0; }
};
// The image is looked up only once a guest texture object is found, so a non-null image always
// comes with a non-null t; callers rely on this when they test only x.image.
Tex tex(u64 address) {
  Tex x;
  x.address = address;
  if (!address) return x;
  x.t = get<Texture>(address);
  x.image = x.t ? image_of(address) : nullptr;
  return x;
}

// fabs of a NaN compares false, so infinities and NaNs are tested first to count as nonzero;
// anything within 1e-7 of zero is treated as zero.
bool nonzero(float v) { return std::isinf(v) || std::isnan(v) || std::fabs(v) > 1e-7f; }
// Each value gets a leading space, so the caller's text follows the colon directly.
void value(std::string& out, float v) {
  if (std::isinf(v) || std::isnan(v)) appendf(out, " %g", double(v));
  else appendf(out, " %.6g", double(v));
}

// Row is a 16-byte row index; floats past the end of the read print as 0.
std::string rows_text(const GuestRead& g, u64 row) {
  float f[4];
  floats_at(g, row * 16, f);
  std::string out;
  appendf(out, "%g %g %g %g", double(f[0]), double(f[1]), double(f[2]), double(f[3]));
  return out;
}

}  // namespace

// Products are taken in 64 bits so large sizes cannot wrap, and 9w may differ from 16h by at most
// 16 either way: 1920x1080 gives 17280 against 17280, 1366x768 gives 12294 against 12288 and
// passes, 1360x768 gives 12240 against 12288 and fails.
bool aspect_16_9(u32 width, u32 height) {
  const u64 w9 = 9ull * width, h16 = 16ull * height;
  return w9 + 16 >= h16 && w9 <= h16 + 16;
}

void trace_scene_uniforms(const TracedDraw& d) {
  // These statics are set on the first call, so the environment is read once per process.
  static const bool enabled = on("NX_TRACE_SCENE_UNIFORMS");
  static const u64 scene_from = decimal("NX_TRACE_SCENE_FROM_FRAME");
  static u32 logs = 0;
  // At most 32 draws are logged over the whole run, and only draws with a colour target at or
  // after the start frame.
  if (!enabled || logs >= 32 || !d.colour || d.frame < scene_from) return;
  // With no start frame only draws numbered below 24 pass; every 5000th draw passes in either
  // case, draw 0 included.
  if (!((scene_from == 0 && d.draw < 24) || d.draw % 5000 == 0)) return;
  const Tex c = tex(d.colour);
  // Only near full-size 16:9 guest targets, at least 1360x760, that also have a host image.
  if (!c.t || !c.image || c.gw() < 1360 || c.gh() < 760 || !aspect_16_9(c.gw(), c.gh())) return;
  const State& st = g_state;
  log("scene-uniform draw %u frame %llu index %llu target %ux%u host %ux%u viewport %d,%d %dx%d vs %s fs %s", logs,
      ull(d.frame), ull(d.draw), c.gw(), c.gh(), c.w(), c.h(), st.viewport[0], st.viewport[1], st.viewport[2],
      st.viewport[3], key_of(d.vs), key_of(d.fs));
  // The cap counts logged draws, not lines.
  logs += 1;
  const struct {
    int slot;
    const char* name;
  } stages[2] = {{kVs, "vs"}, {kFs, "fs"}};
  for (const auto& s : stages)
    for (int block = 0; block < 4; ++block) {
      const BufferRange& r = st.uniform[s.slot][block];
      if (!r.address || !r.size) continue;
      // At most 16 KiB of each block is read, that is 1024 rows.
      const GuestRead g = bound_read(r, 4096 * 4);
      if (!g.bytes) continue;
      u32 found = 0;
      // A trailing partial row is dropped by the division, and a block stops after 24 rows that
      // are not all zero.
      for (u64 row = 0; row < g.size / 16 && found < 24; ++row) {
        float f[4];
        floats_at(g, row * 16, f);
        if (!nonzero(f[0]) && !nonzero(f[1]) && !nonzero(f[2]) && !nonzero(f[3])) continue;
        ++found;
        std::string text;
        for (float v : f) value(text, v);
        log("    scene-uniform stage %s block %d row %u:%s", s.name, block, u32(row), text.c_str());
      }
      // The summary comes after its rows and gives the bound size, not the size read.
      log("  scene-uniform stage %s block %d guest %llx bytes %llu nonzero-rows %u", s.name, block, ull(r.address),
          ull(r.size), found);
    }
}

void trace_cube_draw(const TracedDraw& d) {
  static const std::optional<std::string> env = plat::env("NX_TRACE_CUBE_DRAWS");
  // The variable's value is the first frame traced; a value that is not a number starts at frame
  // 0.
  static const u64 from = env ? std::strtoull(env->c_str(), nullptr, 10) : 0;
  static u32 traced = 0;
  if (!env || traced >= 3000 || d.frame < from) return;
  const Targets& targets = d.targets;
  const GpuImage* colour_images[8] = {};
  bool cube = false;
  // At most eight colour targets are scanned; the draw counts as a cube draw if any one's image
  // view is a cube or cube array.
  for (u32 k = 0; k < 8 && k < targets.color_count; ++k) {
    // The images are kept so that a sampled texture can later be matched against this draw's own
    // targets.
    colour_images[k] = targets.colors[k] ? image_of(targets.colors[k]) : nullptr;
    const GpuImage* i = colour_images[k];
    if (i && (i->view_type == VK_IMAGE_VIEW_TYPE_CUBE || i->view_type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY)) cube = true;
  }
  if (!cube) return;
  traced += 1;
  std::string list;
  for (size_t i = 0; i < d.handles.size(); ++i) {
    u64 address = 0;
    SamplerInfo sampler{};
    ViewInfo view{};
    // The view is filled for the base level, level count and base layer printed below.
    texture_for(d.handles[i], address, sampler, &view);
    const Tex x = tex(address);
    appendf(list, " t%zu=%llx:%llx", i, ull(d.handles[i]), ull(address));
    // Past this check x.t is non-null as well, because tex only looks up an image for an existing
    // guest texture.
    if (!x.image) {
      list += "(no image)";
      continue;
    }
    // "rt" wins over "up" when an image is both rendered and uploaded; "SELF" marks a sampled
    // image that is also one of this draw's colour targets, and the null entries left for unused
    // targets never match a non-null image.
    appendf(list, "(%ux%ux%u L%u target %u f%x view L%u+%u layer %u%s%s%s)", x.w(), x.h(), x.image->depth,
            x.image->levels, x.t->target, x.t->format, view.base_level, view.level_count, view.base_layer,
            x.image->rendered ? " rt" : x.image->uploaded ? " up" : "",
            x.image->layout == VK_IMAGE_LAYOUT_UNDEFINED ? " undef" : "",
            std::find(colour_images, colour_images + 8, x.image) != colour_images + 8 ? " SELF" : "");
  }
  const Tex depth = tex(targets.depth);
  log("cube draw %llu frame %llu: vs %s fs %s targets %u:%llx level %u layer %u depth %llx (%ux%u)%s", ull(d.draw),
      ull(d.frame), key_of(d.vs), key_of(d.fs), targets.color_count, ull(d.colour), targets.level(0),
      targets.layer(0), ull(targets.depth), depth.w(), depth.h(), list.c_str());
  // Bank numbers are the fragment block plus 3, so c4 and c5 are blocks 1 and 2.
  for (int bank = 4; bank <= 5; ++bank) {
    const BufferRange& r = g_state.uniform[kFs][bank - 3];
    // 320 bytes cover rows 0 to 19; each chosen row is printed only if all 16 of its bytes were
    // read.
    const GuestRead g = bound_read(r, 20 * 16);
    std::string rows;
    for (int row : {0, 1, 2, 3, 8, 16, 17, 18, 19})
      if (u64(row + 1) * 16 <= g.size) appendf(rows, " [%d] %s", row, rows_text(g, row).c_str());
    log("  fs c%d (%llx, %llu bytes):%s", bank, ull(r.address), ull(r.size), rows.c_str());
  }
  // c3 is fragment block 0, printed only when its first four rows are all readable.
  const GuestRead c3 = bound_read(g_state.uniform[kFs][0], 64);
  if (c3.size >= 64)
    log("  fs c3: %s | %s | %s | %s", rows_text(c3, 0).c_str(), rows_text(c3, 1).c_str(), rows_text(c3, 2).c_str(),
        rows_text(c3, 3).c_str());
}

void trace_shadow_aux(const TracedDraw& d) {
  static const bool enabled = on("NX_TRACE_SHADOW_AUX");
  // (pool, offset) of a small target -> the last draw that rendered into it.
  static std::map<std::pair<u64, u64>, std::string> writers;
  static u32 logs = 0;
  if (!enabled) return;
  // Every draw feeds the writer map before the shader check below, so the map also holds targets
  // of draws that are never logged; only targets with flag bit 8, at most 512x288 and about 16:9
  // are kept, and a later draw overwrites an earlier entry.
  for (u32 k = 0; k < 8 && k < d.targets.color_count; ++k) {
    const Tex c = tex(d.targets.colors[k]);
    if (!c.t || !(c.t->flags & 8) || c.gw() > 512 || c.gh() > 288 || !aspect_16_9(c.gw(), c.gh())) continue;
    std::string text;
    appendf(text, "frame %llu draw %llu %ux%u -> %ux%u scale %.3f", ull(d.frame), ull(d.draw), c.gw(), c.gh(), c.w(),
            c.h(), c.scale());
    writers[{c.t->pool, c.t->offset}] = text;
  }
  // Only draws with both shadow-aux shader keys are logged, at most 128 of them.
  if (!d.vs || !d.fs || d.vs->key != game::kShadowAuxVs || d.fs->key != game::kShadowAuxFs || logs >= 128) return;
  logs += 1;
  const BufferRange& r = g_state.uniform[kFs][0];
  // 304 bytes end at row 18 (bytes 288 to 303); a shorter read leaves the row at zeros.
  const GuestRead c3 = bound_read(r, 304);
  float row[4] = {};
  if (c3.size >= 304) floats_at(c3, 18 * 16, row);
  log("shadow-aux frame %llu draw %llu target-scale %.3f fs-c3[18] @%llx: %g %g %g %g", ull(d.frame), ull(d.draw),
      tex(d.colour).scale(), ull(r.address + 18 * 16), double(row[0]), double(row[1]), double(row[2]),
      double(row[3]));
  // Bindings and handles are matched by position, stopping at the shorter list.
  for (size_t i = 0; i < d.bindings.size() && i < d.handles.size(); ++i) {
    if (!d.bindings[i] || d.bindings[i]->name != game::kShadowAuxBinding) continue;
    u64 address = 0;
    SamplerInfo sampler{};
    texture_for(d.handles[i], address, sampler, nullptr);
    const Tex x = tex(address);
    // The lookup goes by pool and offset, so a texture object at another address over the same
    // memory finds the same writer.
    const u64 pool = x.t ? x.t->pool : 0, offset = x.t ? x.t->offset : 0;
    const auto it = writers.find({pool, offset});
    log("shadow-aux input frame %llu draw %llu slot %u texture %llx pool %llx offset %llx guest %ux%u host %ux%u "
        "scale %.3f last-writer {%s}",
        ull(d.frame), ull(d.draw), u32(d.bindings[i]->slot), ull(address), ull(pool), ull(offset), x.gw(), x.gh(),
        x.w(), x.h(), x.scale(),
        x.t && it != writers.end() ? it->second.c_str() : "not seen as a small color target");
  }
}

void trace_shadow_samplers(const TracedDraw& d) {
  static const bool enabled = on("NX_TRACE_SHADOWS");
  static std::set<std::string> seen, inputs_seen;
  static u32 logs = 0, input_logs = 0;
  if (!enabled || !d.vs || !d.fs) return;
  const State& st = g_state;
  const Tex c = tex(d.colour), depth = tex(d.targets.depth);
  const DepthStencilInfo& ds = st.depth_stencil;
  // Only depth-shaped bindings are considered, and at most 512 of them are logged over the run.
  for (size_t i = 0; i < d.bindings.size() && i < d.handles.size() && logs < 512; ++i) {
    const DescriptorBinding* b = d.bindings[i];
    if (!b || !b->shape.depth) continue;
    u64 address = 0;
    SamplerInfo s{};
    ViewInfo view{};
    texture_for(d.handles[i], address, s, &view);
    const Tex x = tex(address);
    std::string key;
    // Each key joins the shader keys cut to 16 characters with the slot, handle, texture, target,
    // host size, scale, compare state, viewport and depth test and write; a combination already
    // seen is skipped, and the set grows by one string per new one.
    appendf(key, "%.16s:%.16s:%u:%llx:%llx:%llx:%ux%u:%.3f:%u:%u:%d:%d:%d:%d:%u:%u", d.vs->key.c_str(),
            d.fs->key.c_str(), u32(b->slot), ull(d.handles[i]), ull(address), ull(d.colour), x.w(), x.h(), x.scale(),
            s.compare_mode, s.compare_func, st.viewport[0], st.viewport[1], st.viewport[2], st.viewport[3],
            ds.depth_test, ds.depth_write);
    if (!seen.insert(key).second) continue;
    logs += 1;
    log("shadow-trace frame %llu draw %llu vs %s fs %s slot %u texture %llx memory %llx pool %llx offset %llx size %llu "
        "guest %ux%u format %#x flags %#x image %ux%u scale %.3f view %u+%u layers %u+%u sampler compare %u/%u "
        "filter %u/%u lod %g..%g target %llx format %#x guest %ux%u host %ux%u scale %.3f depth %llx format %#x "
        "%ux%u scale %.3f viewport %d,%d %dx%d depth-state test/write/func %u/%u/%u bias %g/%g/%g",
        ull(d.frame), ull(d.draw), d.vs->key.c_str(), d.fs->key.c_str(), u32(b->slot), ull(address),
        ull(x.t ? x.t->gpu : 0), ull(x.t ? x.t->pool : 0), ull(x.t ? x.t->offset : 0),
        ull(x.t ? x.t->storage_size : 0), x.gw(), x.gh(), x.t ? x.t->format : 0, x.t ? x.t->flags : 0, x.w(), x.h(),
        x.scale(), view.base_level, view.level_count, view.base_layer, view.layer_count, s.compare_mode,
        s.compare_func, s.min_filter, s.mag_filter, double(s.min_lod), double(s.max_lod), ull(d.colour),
        c.t ? c.t->format : 0, c.gw(), c.gh(), c.w(), c.h(), c.scale(), ull(d.targets.depth),
        depth.t ? depth.t->format : 0, depth.w(), depth.h(), depth.scale(), st.viewport[0], st.viewport[1],
        st.viewport[2], st.viewport[3], ds.depth_test, ds.depth_write, ds.depth_func, double(st.offset_factor),
        double(st.offset_units), double(st.offset_clamp));
    // Each newly logged depth binding lists the draw's set-2 image bindings, which may include
    // itself; these have their own dedup set and a cap of 4096 lines.
    for (size_t k = 0; k < d.bindings.size() && k < d.handles.size() && input_logs < 4096; ++k) {
      const DescriptorBinding* in = d.bindings[k];
      if (!in || in->set != 2 || (in->type != kDescCombinedImageSampler && in->type != kDescSampledImage)) continue;
      u64 in_address = 0;
      SamplerInfo in_sampler{};
      texture_for(d.handles[k], in_address, in_sampler, nullptr);
      const Tex y = tex(in_address);
      std::string in_key;
      appendf(in_key, "%.16s:%.16s:%u:%llx:%llx:%ux%u:%u:%u:%.3f:%ux%u:%.3f", d.vs->key.c_str(), d.fs->key.c_str(),
              u32(in->slot), ull(d.handles[k]), ull(in_address), y.gw(), y.gh(), y.t ? y.t->format : 0,
              y.t ? y.t->flags : 0, y.scale(), y.w(), y.h(), c.scale());
      if (!inputs_seen.insert(in_key).second) continue;
      input_logs += 1;
      // The stage is taken by the same position; a missing stage prints as "fs".
      const ShaderInfo* stage = k < d.stages.size() ? d.stages[k] : nullptr;
      log("shadow-input frame %llu draw %llu vs %s fs %s stage %s slot %u name %s texture %llx memory %llx pool %llx "
          "offset %llx size %llu guest %ux%u format %#x flags %#x image %ux%u scale %.3f depth %u target-scale %.3f",
          ull(d.frame), ull(d.draw), d.vs->key.c_str(), d.fs->key.c_str(),
          stage && stage->stage == kStageVertex ? "vs" : "fs", u32(in->slot), in->name.c_str(), ull(in_address),
          ull(y.t ? y.t->gpu : 0), ull(y.t ? y.t->pool : 0), ull(y.t ? y.t->offset : 0),
          ull(y.t ? y.t->storage_size : 0), y.gw(), y.gh(), y.t ? y.t->format : 0, y.t ? y.t->flags : 0, y.w(), y.h(),
          y.scale(), u32(in->shape.depth), c.scale());
    }
  }
}

void trace_shadow_writes(const TracedDraw& d) {
  static const bool enabled = on("NX_TRACE_SHADOW_WRITES");
  static std::set<std::string> seen;
  static u32 logs = 0;
  // At most 256 lines, and only for draws with a depth target.
  if (!enabled || !d.targets.depth || logs >= 256) return;
  const Tex z = tex(d.targets.depth);
  if (!z.image) return;
  // The size tested is the guest size the image records, not the texture object's.
  const u32 gw = z.image->guest_width, gh = z.image->guest_height;
  const u32 large = std::max(gw, gh), small = std::min(gw, gh);
  // Both sides must be at least 256 and the longer at most 1.1 times the shorter: 1024x1126 passes
  // (11260 against 11264), 1024x1136 fails (11360).
  if (gw < 256 || gh < 256 || u64(large) * 10 > u64(small) * 11) return;
  const State& st = g_state;
  const DepthStencilInfo& ds = st.depth_stencil;
  std::string key;
  // One line per depth target and state combination, so a shadow map drawn repeatedly with the
  // same viewport, depth state and bias is logged once.
  appendf(key, "%llx:%ux%u:%d:%d:%d:%d:%u:%u:%u:%g:%g:%g", ull(d.targets.depth), gw, gh, st.viewport[0],
          st.viewport[1], st.viewport[2], st.viewport[3], ds.depth_test, ds.depth_write, ds.depth_func,
          double(st.offset_factor), double(st.offset_units), double(st.offset_clamp));
  if (!seen.insert(key).second) return;
  logs += 1;
  log("shadow-write frame %llu draw %llu vs %s fs %s depth %llx guest-memory %llx pool %llx offset %llx size %llu "
      "gpu-memory %llx format %#x guest %ux%u host %ux%u scale %.3f viewport %d,%d %dx%d depth-state "
      "test/write/func %u/%u/%u bias %g/%g/%g",
      ull(d.frame), ull(d.draw), key_of(d.vs), key_of(d.fs), ull(d.targets.depth),
      ull(z.t ? reinterpret_cast<uintptr_t>(z.t->data) : 0), ull(z.t ? z.t->pool : 0), ull(z.t ? z.t->offset : 0),
      ull(z.t ? z.t->storage_size : 0), ull(z.t ? z.t->gpu : 0), z.t ? z.t->format : 0, gw, gh, z.w(), z.h(),
      z.scale(), st.viewport[0], st.viewport[1], st.viewport[2], st.viewport[3], ds.depth_test, ds.depth_write,
      ds.depth_func, double(st.offset_factor), double(st.offset_units), double(st.offset_clamp));
}

}  // namespace nx::nvn::replay
