/*
 * Decides how ultrawide widening treats each recorded draw and keeps the decision in the
 * file-local g_draw, which uw_viewport and uw_scissor read later. For one draw the calls run in
 * order: uw_draw_pass resets g_draw from the chosen pass, uw_key_rules sets it and the pipeline
 * key, then the viewport and scissor helpers apply it. uw_key_rules marks interface draws, runs
 * the per-frame test rules that give single elements a horizontal offset, squeezes interface
 * geometry through the key's x scale, and writes traces. Process switches come from the
 * environment once; uw_refresh_switches re-reads the test switches after each presented frame.
 */
#include "nvn/replay/nvn_ultrawide_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "game/nvn_ultrawide.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/nvn_pipeline.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tools/diag_file.h"

namespace nx::nvn {

namespace {

using ull = unsigned long long;
using replay::g_state;
using replay::g_textures;

// The format value is compared with Texture::format, and the flag is tested as a bit of
// Texture::flags.
constexpr u32 kNvnRgba8 = 37, kFlagCompressible = 8;

// Title values. The left-anchored element: a square RGBA8 render texture the game draws
// one corner element from.
constexpr u32 kLeftAnchorWidth = 256, kLeftAnchorHeight = 256;

// The test rules' shader pairs, texture signatures, uniform positions and tolerances are
// values of the game's own shaders. None is known to this build: a pair with empty keys
// matches no shader and a negative tolerance holds no position, so the rules stay inert.
struct Pair {
  const char* vs;
  const char* fs;
};
struct Signature {
  u32 width, height, format;
};
struct Near {
  float x, y, tolerance;  // guest pixels
};
constexpr Pair kFlowerPair{"", ""}, kFlowerMemberPair{"", ""};
constexpr Pair kCardPair{"", ""}, kCardMemberPair{"", ""}, kDetailPair{"", ""};
constexpr Pair kMarkerPair{"", ""}, kMessagePair{"", ""};
constexpr Pair kPowerupPairs[] = {{"", ""}};
constexpr Pair kMapAlignPair{"", ""}, kSettingsScissorPair{"", ""};
constexpr Pair kOffsetTracePairs[3] = {{"", ""}, {"", ""}, {"", ""}};
constexpr Signature kFlowerSignature{0, 0, 0}, kCardSignature{0, 0, 0}, kMarkerSignature{0, 0, 0};
constexpr Signature kPowerupSignature{0, 0, 0};
constexpr float kMemberTolerance = -1;  // how far icons and text lie from their element
constexpr float kFlowerAltValue = 0, kFlowerAltTolerance = -1;
// In the flower's alternate variant this is subtracted from the remembered model x before
// offset_of scales it.
constexpr float kFlowerAltBase = 384;
constexpr Near kPowerupNear{0, 0, -1}, kStockNear{0, 0, -1};
// Settings scissor: guest x, width and height windows.
constexpr s32 kScissorX[2] = {1, 0}, kScissorW[2] = {1, 0}, kScissorH[2] = {1, 0};
// Float positions in the vertex stage's uniform block 0: the model translation, the
// projection factors, the flower variant's marker and the text position.
constexpr int kModelX = 12, kModelY = 13, kProjX = 0, kProjY = 5, kFlowerAltAt = 16, kTextX = 20, kTextY = 21;
// That is 24 floats, enough to cover every uniform position above, the highest being 21.
constexpr u64 kUniformBytes = 96;

// True only for a set, non-empty value starting with '0'. An unset NX_UW_CAMERA or "1" keeps the
// camera rule on, while "0" or "05" turns it off.
bool starts_with_zero(const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '0'; }
// Only the exact string "1" enables a switch; unset, "true" or "11" leave it off.
bool exactly_one(const char* name) { return plat::env(name).value_or("") == "1"; }

// Read once per process.
struct Switches {
  bool camera = !starts_with_zero(plat::env("NX_UW_CAMERA"));
  // With "learn", interface draws are the vertex shaders that uw_draw_pass learned, instead of the
  // draws without a depth test.
  bool learn = plat::env("NX_UW_UI").value_or("") == "learn";
  bool trace = exactly_one("NX_UW_TRACE");
  bool stock_trace = exactly_one("NX_UW_STOCK_TRACE");
  bool powerup_trace = exactly_one("NX_UW_POWERUP_TRACE");
  bool powerup_test = exactly_one("NX_UW_POWERUP_TEST");
  bool trace_ui = exactly_one("NX_UW_TRACE_UI");
  std::string offset_trace = plat::env("NX_UW_OFFSET_TRACE").value_or("");
  // Any value enables this trace, even an empty one, but traces() logs only when the value names a
  // path that file_exists accepts.
  bool flower_trace = plat::env("NX_UW_FLOWER_TRACE").has_value();
  // Gates traces() and makes uw_keys_plain false even when the factor is 1.
  bool any_trace = trace || stock_trace || powerup_trace || trace_ui || !offset_trace.empty() || flower_trace;
};
const Switches& switches() {
  // Built on the first call, with C++ thread-safe static initialisation, so later changes to the
  // environment are not seen.
  static const Switches s;
  return s;
}

// Re-read whenever a frame was presented since the previous draw.
struct FrameSwitches {
  bool flower = false, card = false, align = false, detail = false, markers = false, scissor = false, alt = false;
};
FrameSwitches g_frame_switches;
// No frame equals ~0 at the start, so the first uw_refresh_switches always reads the environment.
u64 g_switch_frame = ~0ull;

// Reset by each uw_draw_pass. The fields the rules set persist only until the next draw's pass is
// chosen.
UwDraw g_draw;

// The tracked elements of the test rules, forgotten at the first matching draw of a frame.
struct Tracked {
  // ~0 makes the first this_frame call reset the struct.
  u64 frame = ~0ull;
  bool seen = false;
  float x = 0, y = 0, px = 0, py = 0;
  float base = 0;
  // 1 for the usual flower, 2 for the alternate variant; only the offset trace reads it.
  u8 direction = 1;
};
Tracked g_flower, g_card, g_marker;

// The vertex stage's uniform block 0 as floats; only what the guest region holds is read.
struct Uniforms {
  float v[kUniformBytes / 4];
  float model_x() const { return v[kModelX]; }
  float model_y() const { return v[kModelY]; }
};
// Both the bound range and the mapped guest region must cover 96 bytes. The copy means later reads
// do not touch guest memory. On failure every rule and the uniform traces skip the draw.
bool vs_uniforms(Uniforms& out) {
  const replay::BufferRange& r = g_state.uniform[0][0];
  if (r.size < kUniformBytes || replay::guest_extent(r.address) < kUniformBytes) return false;
  const u8* p = replay::guest_bytes(r.address);
  if (!p) return false;
  std::memcpy(out.v, p, kUniformBytes);
  return true;
}

// The element's guest position (pixels of a 1920 x 1080 screen) from its translation.
void guest_position(const Uniforms& u, float& x, float& y) {
  // Clip x is model_x times the projection factor, mapped from [-1,1] onto 0..1920, and y is
  // flipped. For example, model 0.5,0.5 with factors 1,1 gives x = 1.5*960 = 1440 and y = 0.5*540
  // = 270.
  x = (u.model_x() * u.v[kProjX] + 1.0f) * 960.0f;
  y = (1.0f - u.model_y() * u.v[kProjY]) * 540.0f;
}
bool near(const Uniforms& u, const Near& n) {
  float x, y;
  guest_position(u, x, y);
  // A square window: both axes must lie within the tolerance, so a negative tolerance never
  // matches.
  return std::fabs(x - n.x) <= n.tolerance && std::fabs(y - n.y) <= n.tolerance;
}

bool is_pair(const Pair& p) {
  // Only fs is tested because every caller runs after uw_key_rules has returned on a null
  // g_draw.vs. The keys are std::string compared with the pair's C strings.
  return g_draw.fs && g_draw.vs->key == p.vs && g_draw.fs->key == p.fs;
}

// Every sampled texture has the signature (and there is at least one).
bool all_sampled(const Signature& s) {
  // A draw that samples nothing never matches a signature.
  if (g_textures.resolved.empty()) return false;
  for (const replay::ResolvedTexture& r : g_textures.resolved)
    if (!r.object || r.object->width != s.width || r.object->height != s.height || r.object->format != s.format)
      return false;
  return true;
}

Texture* colour0(const Targets& t) { return t.color_count && t.colors[0] ? get<Texture>(t.colors[0]) : nullptr; }

// What the flower, card, detail and markers rules need of a draw.
bool element_draw(Uniforms& u) {
  // The uniforms are filled only when every earlier test passes, since vs_uniforms is last in the
  // chain.
  const GpuImage* g = g_draw.pass_image;
  return g_draw.wide && !g_state.depth_stencil.depth_test && g_draw.fs && colour0(*g_draw.targets) && g &&
         g->guest_width == 1920 && g->guest_height == 1080 && vs_uniforms(u);
}

Tracked& this_frame(Tracked& t) {
  const u64 frame = g_frame.load(std::memory_order_relaxed);
  // At the first use in a new frame, everything except the frame number is cleared. An element
  // seen last frame therefore cannot move this frame's members, so an element must be drawn before
  // its members within a frame.
  if (t.frame != frame) t = Tracked{frame};
  return t;
}

void remember(Tracked& t, const Uniforms& u, float base) {
  t.seen = true;
  t.x = u.model_x();
  t.y = u.model_y();
  t.px = u.v[kProjX];
  t.py = u.v[kProjY];
  t.base = base;
}

bool member_of(const Tracked& t, const Uniforms& u) {
  return t.seen && std::fabs(u.model_x() - t.x) <= kMemberTolerance &&
         std::fabs(u.model_y() - t.y) <= kMemberTolerance;
}

// For example, x 500, base 0 and factor 1.3333 give 500*0.3333 = 166.7. With base 384 the result
// is (500-384)*0.3333 = 38.7. uw_viewport adds this times the scale to the viewport x.
float offset_of(const Tracked& t) { return (t.x - t.base) * (uw_factor() - 1.0f); }

// The element draw itself records its translation and takes the offset. Later member draws whose
// translation lies within kMemberTolerance of it take the same offset.
void flower_rule(const Uniforms& u) {
  Tracked& t = this_frame(g_flower);
  if (is_pair(kFlowerPair) && all_sampled(kFlowerSignature)) {
    float base = 0;
    t.direction = 1;
    // The alternate variant needs the per-frame alt switch and the uniform at kFlowerAltAt within
    // its tolerance of kFlowerAltValue.
    if (g_frame_switches.alt && std::fabs(u.v[kFlowerAltAt] - kFlowerAltValue) <= kFlowerAltTolerance) {
      base = kFlowerAltBase;
      t.direction = 2;
    }
    remember(t, u, base);
    g_draw.offset = offset_of(t);
  } else if (is_pair(kFlowerMemberPair) && member_of(t, u)) {
    g_draw.offset = offset_of(t);
  }
}

void card_rule(const Uniforms& u) {
  Tracked& t = this_frame(g_card);
  if (is_pair(kCardPair) && all_sampled(kCardSignature)) {
    remember(t, u, 0);
    g_draw.offset = offset_of(t);
  } else if (is_pair(kCardMemberPair) && member_of(t, u)) {
    g_draw.offset = offset_of(t);
  } else if (g_frame_switches.detail && t.seen && is_pair(kDetailPair)) {
    g_draw.offset = offset_of(t);
  }
  // The markers switch is read only here, so markers apply only while the card switch is on.
  // Running last, a marker match overrides a card offset.
  if (!g_frame_switches.markers) return;
  Tracked& m = this_frame(g_marker);
  if (is_pair(kMarkerPair) && all_sampled(kMarkerSignature)) {
    remember(m, u, 0);
    g_draw.offset = offset_of(m);
  } else if (is_pair(kMessagePair) && member_of(m, u)) {
    g_draw.offset = offset_of(m);
  }
}

bool powerup_pair() {
  for (const Pair& p : kPowerupPairs)
    if (is_pair(p)) return true;
  return false;
}

// Power-up and item-stock elements near their fixed place keep to the left edge.
bool powerup_rule() {
  // True only for a power-up pair whose textures all match the signature, in a 1920x1080 pass,
  // near kPowerupNear.
  if (!g_draw.fs || !powerup_pair() || !all_sampled(kPowerupSignature)) return false;
  const GpuImage* g = g_draw.pass_image;
  Uniforms u;
  return g && g->guest_width == 1920 && g->guest_height == 1080 && vs_uniforms(u) && near(u, kPowerupNear);
}

// Rule 3: interface geometry goes to the middle 16:9; full-screen copies of widened
// content stay as they are.
void squeeze(PipelineKey& key) {
  // Only interface draws in a widened pass whose vertex shader uw_vs_scaled accepts are squeezed.
  if (!g_draw.interface || !g_draw.wide || !uw_vs_scaled(g_draw.vs)) return;
  // Six or fewer indices or vertices: at most two triangles.
  const bool quad = g_draw.count <= 6;
  bool widened_source = false, anchor_texture = false;
  for (const replay::ResolvedTexture& r : g_textures.resolved) {
    if (r.image && r.image->widened) widened_source = true;
    const Texture* t = r.object;
    if (t && t->width == kLeftAnchorWidth && t->height == kLeftAnchorHeight && t->format == kNvnRgba8 &&
        (t->flags & kFlagCompressible))
      anchor_texture = true;
  }
  // A quad sampling a widened image is taken as a full-screen copy, so x_scale stays 0 and it
  // keeps the full width.
  if (quad && widened_source) return;
  // For example, a factor of 1.3333 gives an x scale of 0.75.
  key.x_scale = 1.0f / uw_factor();
  // Left anchoring is only for quads sampling the 256x256 compressible RGBA8 texture; otherwise
  // the power-up test may set it.
  g_draw.anchor_left = quad && anchor_texture;
  if (quad && !g_draw.anchor_left && switches().powerup_test) g_draw.anchor_left = powerup_rule();
}

void map_align(PipelineKey& key) {
  // Only a draw that squeeze already scaled is affected. Resetting it to 1 keeps the composite at
  // full width.
  if (key.x_scale <= 0 || !is_pair(kMapAlignPair)) return;
  key.x_scale = 1.0f;
  static bool logged = false;
  if (!logged) {
    logged = true;
    log("ultrawide map align test: corrected composite geometry x scale %g", double(key.x_scale));
  }
}

// ---- Traces ----

// "%ux%u/f%x " per sampled texture, or with `handles` the UW trace's entries, which stop
// once the list reaches 240 characters.
std::string sources(bool handles) {
  std::string out;
  char entry[96];
  for (size_t i = 0; i < g_textures.size(); ++i) {
    const replay::ResolvedTexture& r = g_textures.resolved[i];
    const u32 w = r.object ? r.object->width : 0, h = r.object ? r.object->height : 0;
    const u32 f = r.object ? r.object->format : 0;
    if (handles) {
      // The length is checked before each append, so the list may pass 240 by one entry of up to
      // 95 characters.
      if (out.size() >= 240) break;
      std::snprintf(entry, sizeof entry, "%llx:%ux%u/f%x%s ", ull(g_textures.handles[i]), w, h, f,
                    r.image && r.image->widened ? "W" : "");
    } else {
      std::snprintf(entry, sizeof entry, "%ux%u/f%x ", w, h, f);
    }
    out += entry;
  }
  return out;
}

const char* key_of(const ShaderInfo* s) { return s ? s->key.c_str() : "-"; }

std::string viewport_text() {
  char v[96];
  std::snprintf(v, sizeof v, "%u,%d,%d,%d,%d", u32(g_state.viewport_set), g_state.viewport[0], g_state.viewport[1],
                g_state.viewport[2], g_state.viewport[3]);
  return v;
}

std::string target_text(const Texture& t) {
  char s[96];
  std::snprintf(s, sizeof s, "%ux%u/f%x/flags%x/uw%u", t.width, t.height, t.format, t.flags, u32(t.widened));
  return s;
}

// A line for each new description, up to `limit` lines.
struct Seen {
  std::unordered_set<std::string> set;
  u32 lines = 0;
  bool add(const std::string& description, u32 limit) {
    // Once the limit is reached, insertion stops as well, so the set stops growing. A repeated
    // description never logs twice.
    if (lines >= limit || !set.insert(description).second) return false;
    ++lines;
    return true;
  }
};

bool file_exists(const std::string& path) { return tools::trigger_present(path, "ultrawide trace"); }

void traces() {
  const Switches& sw = switches();
  const ull frame = g_frame.load(std::memory_order_relaxed);
  const u32 depth = g_state.depth_stencil.depth_test;
  if (sw.trace) {
    static Seen seen;
    const Texture* t = colour0(*g_draw.targets);
    // Only colour targets of at least 640x360 are traced.
    if (t && t->width >= 640 && t->height >= 360) {
      const std::string target = target_text(*t), src = sources(true), vp = viewport_text();
      const std::string d = target + "|" + std::to_string(g_draw.wide) + "|" + key_of(g_draw.vs) + "|" +
                            key_of(g_draw.fs) + "|" + std::to_string(depth) + "|" + vp + "|" + src;
      if (seen.add(d, 500))
        log("nvn: UW trace: draw frame=%llu target=%s wide-pass=%u vs=%s fs=%s depth=%u viewport=%s sources=%s",
            frame, target.c_str(), u32(g_draw.wide), key_of(g_draw.vs), key_of(g_draw.fs), depth, vp.c_str(),
            src.c_str());
    }
  }
  if (sw.trace_ui && g_draw.wide && uw_is_ui_vertex_shader(g_draw.vs)) {
    static Seen seen;
    const Texture* t = colour0(*g_draw.targets);
    const std::string target = t ? target_text(*t) : "-", src = sources(true), vp = viewport_text();
    const std::string d = target + "|" + key_of(g_draw.vs) + "|" + key_of(g_draw.fs) + "|" + std::to_string(depth) +
                          "|" + vp + "|" + src;
    if (seen.add(d, 1000))
      log("nvn: UW UI trace: frame=%llu target=%s vs=%s fs=%s depth=%u viewport=%s sources=%s", frame,
          target.c_str(), key_of(g_draw.vs), key_of(g_draw.fs), depth, vp.c_str(), src.c_str());
  }
  const bool want_uniforms = sw.stock_trace || sw.flower_trace || !sw.offset_trace.empty();
  Uniforms u;
  // Only the stock, flower and offset traces need the uniforms. An unreadable block silences all
  // three for this draw.
  if (!want_uniforms || !vs_uniforms(u)) return;
  if (sw.stock_trace && near(u, kStockNear)) {
    static Seen seen;
    const std::string src = sources(false);
    float x, y;
    guest_position(u, x, y);
    if (seen.add(std::string(key_of(g_draw.vs)) + key_of(g_draw.fs) + src, 300))
      log("nvn: stock trace: frame=%llu vs=%s fs=%s pos=%g,%g model=%g,%g sources=%s", frame, key_of(g_draw.vs),
          key_of(g_draw.fs), double(x), double(y), double(u.model_x()), double(u.model_y()), src.c_str());
  }
  if (sw.flower_trace && (is_pair(kFlowerPair) || is_pair(kFlowerMemberPair))) {
    static u32 lines = 0;
    // Read again on each matching draw, so a changed path applies without a restart.
    const std::string file = plat::env("NX_UW_FLOWER_TRACE").value_or("");
    if (lines < 120 && !file.empty() && file_exists(file)) {
      ++lines;
      log("flower trace: frame=%llu vs=%s fs=%s mat=%g,%g model=%g,%g ref=%u,%g,%g src=%s", frame,
          key_of(g_draw.vs), key_of(g_draw.fs), double(u.v[kProjX]), double(u.v[kProjY]), double(u.model_x()),
          double(u.model_y()), u32(g_flower.seen), double(g_flower.x), double(g_flower.y), sources(false).c_str());
    }
  }
  if (!sw.offset_trace.empty()) {
    bool kind = false;
    // Any of the three trace pairs selects the draw.
    for (const Pair& p : kOffsetTracePairs) kind = kind || is_pair(p);
    static u32 lines = 0;
    if (kind && lines < 400 && file_exists(sw.offset_trace)) {
      ++lines;
      log("UW offset trace: frame=%llu vs=%s fs=%s text=%g,%g model=%g,%g offset=%g hud=%u flower=%u,%g,%g", frame,
          key_of(g_draw.vs), key_of(g_draw.fs), double(u.v[kTextX]), double(u.v[kTextY]), double(u.model_x()),
          double(u.model_y()), double(g_draw.offset), u32(g_draw.interface), u32(g_flower.direction),
          double(g_flower.x), double(g_flower.y));
    }
  }
}

}  // namespace

const UwDraw& uw_draw() { return g_draw; }

void uw_refresh_switches() {
  // The counter is only compared, so a relaxed load is enough.
  const u64 frame = g_frame.load(std::memory_order_relaxed);
  if (frame == g_switch_frame) return;
  g_switch_frame = frame;
  FrameSwitches& s = g_frame_switches;
  s.flower = exactly_one("NX_UW_FLOWER_TEST");
  s.card = exactly_one("NX_UW_MAP_CARD_TEST");
  s.align = exactly_one("NX_UW_MAP_ALIGN_TEST");
  s.detail = exactly_one("NX_UW_MAP_DETAIL_TEST");
  s.markers = exactly_one("NX_UW_MAP_MARKERS_TEST");
  s.scissor = exactly_one("NX_UW_SETTINGS_SCISSOR_TEST");
  s.alt = exactly_one("NX_UW_FLOWER_ALT_TEST");
}

void uw_draw_pass(const Targets& targets, const GpuImage* pass_image, const ShaderInfo* vs, const ShaderInfo* fs,
                  bool indexed, const Cmd& cmd) {
  // Every rule field returns to its default here: offset 0, x scale 0, no anchoring. The count is
  // cmd.i[0] for indexed draws and cmd.i[1] otherwise.
  g_draw = UwDraw{vs, fs, &targets, pass_image, u32(indexed ? cmd.i[0] : cmd.i[1]), g_uw_wide != 0};
  // Learning happens only with a factor above 1, in a pass that is not widened, with the camera
  // rule on.
  if (!(uw_factor() > 1.0f) || g_draw.wide || !switches().camera) return;
  // Rule 1: what draws into the game's own interface targets is interface.
  const Texture* t = colour0(targets);
  if (t && t->format == kNvnRgba8 && (t->flags & kFlagCompressible)) uw_ui_vertex_shader(vs);
}

bool uw_keys_plain() {
  // Both are read once: the answer stands for the process.
  static const bool plain = !(uw_factor() > 1.0f) && !switches().any_trace;
  return plain;
}

void uw_key_rules(PipelineKey& key) {
  const Switches& sw = switches();
  const bool wide_factor = uw_factor() > 1.0f;
  // Only for a draw the recorder has described (its pass chosen).
  if ((!wide_factor && !sw.any_trace) || !g_draw.vs || !g_draw.targets) return;
  if (wide_factor) {
    // With the camera rule off every draw is interface. Otherwise it is the learned shaders, or
    // the draws without a depth test.
    g_draw.interface = !sw.camera || (sw.learn ? uw_is_ui_vertex_shader(g_draw.vs) : !g_state.depth_stencil.depth_test);
    if (g_frame_switches.flower || g_frame_switches.card) {
      Uniforms u;
      if (element_draw(u)) {
        if (g_frame_switches.flower) flower_rule(u);
        if (g_frame_switches.card) card_rule(u);
      }
    }
    squeeze(key);
    g_draw.settings_scissor = g_frame_switches.scissor && is_pair(kSettingsScissorPair);
  }
  // Traces run after the rules, so the offset trace reports this draw's offset.
  if (sw.any_trace) traces();
  // Runs after squeeze because it only undoes a squeeze.
  if (wide_factor && g_frame_switches.align) map_align(key);
  // 0 here means not squeezed.
  g_draw.x_scale = key.x_scale;
}

void uw_viewport(VkViewport& v, float scale, float guest_width) {
  const float f = uw_factor();
  // With f 1.3333 and scale 1, x 480 becomes 640 and width 960 becomes 1280. Anchoring then
  // subtracts 0.3333*1920/2 = 320, giving x 320.
  v.x = f * v.x + g_draw.offset * scale;
  v.width *= f;
  if (g_draw.anchor_left) v.x -= (f - 1.0f) * guest_width * scale / 2.0f;
}

void uw_scissor(s64& x, s64& width, float scale) {
  const double f = uw_factor();
  const s32* s = g_state.scissor;
  // A matching settings scissor is only shifted by half the added width, for example +320 at f
  // 1.3333 and scale 1; its width is unchanged.
  if (g_draw.settings_scissor && s[0] >= kScissorX[0] && s[0] <= kScissorX[1] && s[2] >= kScissorW[0] &&
      s[2] <= kScissorW[1] && s[3] >= kScissorH[0] && s[3] <= kScissorH[1]) {
    x += std::llround((f - 1.0) * 960.0 * scale);
    return;
  }
  // The caller's values lie within 2^62; widened they are kept there.
  auto widen = [f](s64 v) { return s64(std::clamp(std::round(double(v) * f), -0x1p62, 0x1p62)); };
  x = widen(x);
  width = widen(width);
}

}  // namespace nx::nvn
