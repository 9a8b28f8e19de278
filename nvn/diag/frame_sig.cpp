/*
 * Builds a signature of each frame's draws for NX_FRAME_SIG. Each draw and dispatch adds to g_sig:
 * the draw count, an order hash over fragment-shader keys, per-shader counts, bound uniform blocks
 * hashed when first seen, and small draws. frame_sig_flush logs this once a frame, compares the
 * counts with the previous frame's counts kept in g_sig_last, then starts over. Blocks are hashed
 * again at flush, so those rewritten after they were first bound are reported. When NX_FRAME_SIG
 * holds a shader-key prefix, the draws with that shader also record the textures and fragment
 * blocks they bind.
 */
#include "nvn/diag/frame_sig.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "nvn/diag/trace_read.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn::replay {

FrameSig g_sig;
std::map<std::string, s32> g_sig_last;

namespace {

using ull = unsigned long long;
// At most this many bytes of each block are hashed or tested for zero.
constexpr u64 kHashed = 4096;

const std::string& watch_text() {
  static const std::string watch = plat::env("NX_FRAME_SIG").value_or("");
  return watch;
}

// The first min(size, 4096) bytes of a bound constant buffer that maps; false otherwise.
bool block_hash(const BufferRange& r, u64& length, u32& hash) {
  const GuestRead g = bound_read(r, kHashed);
  if (!g.bytes) return false;
  length = g.size;
  hash = fnv(kFnvStart, g.bytes, g.size);
  return true;
}

bool all_zero(const BufferRange& r) {
  const GuestRead g = bound_read(r, kHashed);
  for (u64 k = 0; k < g.size; ++k)
    if (g.bytes[k]) return false;
  return true;
}

void watch_details(const std::string& prefix, const std::vector<const DescriptorBinding*>& bindings,
                   const std::vector<u64>& handles) {
  const std::string& watch = watch_text();
  FrameSig& s = g_sig;
  // Each matching prefix is described once per frame: the insert into watched fails on later draws
  // until flush resets g_sig.
  if (watch.find(prefix) == std::string::npos || !s.watched.insert(prefix).second) return;
  s.watch_text += " [" + prefix;
  // A '+' anywhere in NX_FRAME_SIG adds the explanation of each rendered texture.
  const bool explain = watch.find('+') != std::string::npos;
  for (size_t i = 0; i < bindings.size() && i < handles.size(); ++i) {
    u64 texture = 0;
    SamplerInfo sampler{};
    texture_for(handles[i], texture, sampler, nullptr);
    const GpuImage* image = texture ? image_of(texture) : nullptr;
    if (!image) {
      // An unresolved handle prints the same fields set to zero.
      appendf(s.watch_text, " t%zu=%llx/%llx %ux%u f%x r%llu", i, ull(texture & 0xfffff), 0ull, 0u, 0u, 0u, 0ull);
      continue;
    }
    // The texture address and the image pointer are cut to 5 and 6 hex digits; r is the pass
    // serial of a rendered image, else 0.
    appendf(s.watch_text, " t%zu=%llx/%llx %ux%u f%x r%llu", i, ull(texture & 0xfffff),
           ull(reinterpret_cast<uintptr_t>(image) & 0xffffff), image->width, image->height, image->nvn_format,
           ull(image->rendered ? image->pass_serial : 0));
    if (image->rendered && explain) s.watch_text += explain_texture_slot(handles[i]);
  }
  // All 18 fragment constant slots are scanned; only those with a size whose block maps are
  // listed.
  for (int slot = 0; slot < 18; ++slot) {
    const BufferRange& r = g_state.uniform[kFs][slot];
    u64 length = 0;
    u32 hash = 0;
    if (!r.size || !block_hash(r, length, hash)) continue;
    appendf(s.watch_text, " c%d=%llx:%08x", slot, ull(r.address), hash);
  }
  s.watch_text += "]";
}

void record_blocks(const char* name) {
  FrameSig& s = g_sig;
  const int stages[2] = {kVs, kFs};
  const char letters[2] = {'v', 'f'};
  for (int k = 0; k < 2; ++k)
    for (int slot = 0; slot < 18; ++slot) {
      const BufferRange& r = g_state.uniform[stages[k]][slot];
      // Blocks are keyed by address, so each is recorded once per frame, at its first draw;
      // unbound blocks and blocks under 16 bytes are skipped.
      if (!r.address || r.size < 16 || s.blocks.count(r.address)) continue;
      FrameSig::Block b;
      if (!block_hash(r, b.length, b.hash)) continue;
      appendf(b.text, " %c%d:%llx+%llx(%.6s)", letters[k], slot, ull(r.address), ull(r.size), name);
      // Called only after block_hash has mapped the same range.
      if (all_zero(r)) {
        s.zero_count += 1;
        // The length is checked before appending, so the list can run somewhat past 600
        // characters.
        if (s.zero_list.size() < 600) s.zero_list += b.text;
      }
      s.blocks.emplace(r.address, std::move(b));
    }
}

}  // namespace

u32 fnv(u32 hash, const void* data, u64 count) {
  const u8* p = static_cast<const u8*>(data);
  // This is one FNV-1a step per byte: xor the byte in, then multiply by 16777619, modulo 2^32.
  for (u64 k = 0; k < count; ++k) hash = (hash ^ p[k]) * 16777619u;
  return hash;
}

bool frame_sig_on() {
  static const bool on = plat::env("NX_FRAME_SIG").has_value();
  return on;
}

void frame_sig_draw(const Targets& targets, bool indexed, u32 count, u32 instances, const ShaderInfo* fs,
                    const std::vector<const ShaderInfo*>& /*stages*/,
                    const std::vector<const DescriptorBinding*>& bindings, const std::vector<u64>& handles) {
  if (!frame_sig_on()) return;
  FrameSig& s = g_sig;
  std::string name = "-";
  if (!fs) {
    s.draws += 1;
    // A draw without a fragment shader folds the '-' byte in, just as fnv would.
    s.order = (s.order ^ u8('-')) * 16777619u;
  } else {
    name = fs->key.substr(0, 6);
    // Watch details need a watch text longer than two characters; a shorter NX_FRAME_SIG only
    // turns the signature on.
    if (watch_text().size() > 2) watch_details(name, bindings, handles);
    s.draws += 1;
    // At most 8 key bytes are chained per draw, so the same draws in another order give another
    // hash.
    s.order = fnv(s.order, fs->key.data(), std::min<u64>(8, fs->key.size()));
  }
  s.counts[name] += 1;
  record_blocks(name.c_str());
  // A non-indexed, single-instance draw of at most 6 vertices is listed with its first colour
  // target and a hash of all fragment blocks, until the list passes 2000 characters.
  if (!indexed && instances == 1 && count <= 6 && s.small_draws.size() <= 2000) {
    u32 hash = kFnvStart;
    for (int slot = 0; slot < 18; ++slot) {
      const GuestRead g = bound_read(g_state.uniform[kFs][slot], kHashed);
      if (g.bytes) hash = fnv(hash, g.bytes, g.size);
    }
    const u64 colour = targets.color_count ? targets.colors[0] : 0;
    appendf(s.small_draws, " %.6s>%llx:%08x", name.c_str(), ull(colour & 0xfffff), hash);
  }
}

void frame_sig_dispatch(const ShaderInfo* cs) {
  if (!frame_sig_on() || !cs) return;
  // Dispatches only add to the per-shader counts, under a "C" prefix; they leave the draw count
  // and order hash alone.
  g_sig.counts["C" + cs->key.substr(0, 6)] += 1;
}

}  // namespace nx::nvn::replay

namespace nx::nvn {

void frame_sig_flush(u64 frame) {
  using namespace replay;
  if (!frame_sig_on()) return;
  FrameSig& s = g_sig;
  std::string diff;
  // Each name whose count changed is listed as key*delta, so 4 draws against 6 the frame before
  // give "*-2"; names missing this frame follow as key*-last.
  for (const auto& [key, n] : s.counts) {
    const auto it = g_sig_last.find(key);
    const s32 last = it == g_sig_last.end() ? 0 : it->second;
    if (n != last) diff += " " + key + "*" + std::to_string(s64(n) - last);
  }
  for (const auto& [key, n] : g_sig_last)
    if (!s.counts.count(key)) diff += " " + key + "*-" + std::to_string(n);
  if (diff.size() > 1500) diff.resize(1500);

  // The time is measured between flushes, so the first flush reports 0.0 ms.
  static u64 t_last = 0;
  const u64 now = plat::monotonic_ns();
  const double ms = t_last ? double(now - t_last) / 1e6 : 0.0;
  t_last = now;

  // Each block is mapped again: one whose pool went away since is left out.
  u32 rewritten = 0;
  std::string rewritten_list;
  for (const auto& [address, b] : s.blocks) {
    const GuestRead g = guest_read(address, b.length);
    // A block that maps shorter than when it was hashed is also left out, rather than counted as
    // rewritten.
    if (!g.bytes || g.size < b.length) continue;
    if (fnv(kFnvStart, g.bytes, g.size) == b.hash) continue;
    rewritten += 1;
    if (rewritten_list.size() < 800) rewritten_list += b.text;
  }
  log("fsig %llu: %.1f ms, %u draws, order %08x:%s | %zu blocks, %u zero:%s | %u rewritten:%s | watch%s | diff%s",
      (unsigned long long)frame, ms, s.draws, s.order, s.small_draws.c_str(), s.blocks.size(), s.zero_count,
      s.zero_list.c_str(), rewritten, rewritten_list.c_str(), s.watch_text.c_str(), diff.c_str());
  // The counts become the next frame's baseline, and resetting g_sig clears the blocks, watched
  // prefixes and lists.
  g_sig_last = std::move(s.counts);
  s = FrameSig{};
}

}  // namespace nx::nvn
