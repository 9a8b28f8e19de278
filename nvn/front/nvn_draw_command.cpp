// Single-command replay: each recorded command other than targets, clears, calls and
// copies changes the replay state, or acts at once (draws, dispatches, uniform-buffer
// updates into guest memory, counter reports).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "nvn/device/nvn_submit.h"
#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_raster_state.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_written.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::nvn {

namespace {

using ull = unsigned long long;
using replay::g_state;

// Returns null both for an index past the list's payloads and for an empty payload, so callers
// have one "no data" case.
const std::vector<u8>* payload_of(const Cmd& cmd, const CmdList& list) {
  if (cmd.payload >= list.payloads.size()) return nullptr;
  const std::vector<u8>& p = list.payloads[cmd.payload];
  return p.empty() ? nullptr : &p;
}

template <class T>
void copy_record(T& out, const std::vector<u8>* p) {
  // A payload shorter than T leaves out unchanged. Bytes past sizeof(T) are ignored.
  if (p && p->size() >= sizeof(T)) std::memcpy(&out, p->data(), sizeof(T));
}

// Count 0 empties the vector: such a command is recorded without a payload, and the
// list's first payload, if any, is not its own.
template <class T>
void copy_records(std::vector<T>& out, const Cmd& cmd, const CmdList& list) {
  if (cmd.n == 0) {
    out.clear();
    return;
  }
  const std::vector<u8>* p = payload_of(cmd, list);
  // A missing or too-short payload leaves out as it was, unlike count 0, which empties it.
  if (!p || p->size() < u64(sizeof(T)) * cmd.n) return;
  out.resize(cmd.n);
  std::memcpy(out.data(), p->data(), u64(sizeof(T)) * cmd.n);
}

void trace_update(const Cmd& cmd, const std::vector<u8>* p) {
  // NX_TRACE_UUB is read once, as a decimal draw number. Updates are logged only once that many
  // draws have been performed, at most 1500 lines per process.
  static const std::optional<u64> from = []() -> std::optional<u64> {
    std::optional<std::string> v = plat::env("NX_TRACE_UUB");
    if (!v) return std::nullopt;
    return std::strtoull(v->c_str(), nullptr, 10);
  }();
  static int lines = 0;
  if (!from || !p || lines >= 1500) return;
  const u64 draws = replay::g_stats[replay::kStatPerformed];
  if (draws < *from) return;
  ++lines;
  float f[8] = {};
  // A payload shorter than 32 bytes leaves the remaining floats 0, so the log line always has
  // eight values.
  std::memcpy(f, p->data(), std::min<size_t>(p->size(), sizeof f));
  log("uub before draw %llu: buffer %llx size %llu offset %llu data %zu bytes: %g %g %g %g | %g %g %g %g",
      (ull)draws, (ull)cmd.a[0], (ull)cmd.a[1], (ull)cmd.a[2], p->size(), f[0], f[1], f[2], f[3], f[4], f[5], f[6],
      f[7]);
}

// Writes only inside [offset, buffer size) of the buffer and inside the pool holding it.
void update_uniform_buffer(VkCommandBuffer cb, const Cmd& cmd, const CmdList& list) {
  const std::vector<u8>* p = payload_of(cmd, list);
  trace_update(cmd, p);
  if (!p) return;
  // The operands are the buffer's guest address, its size, and the offset of the update inside it.
  const u64 address = cmd.a[0], size = cmd.a[1], offset = cmd.a[2];
  // Rejects an offset at or past the end, which also keeps size - offset from wrapping, and an
  // address + offset that overflows.
  if (offset >= size || address + offset < address) return;
  // For example, with size 256, offset 192 and a 100-byte payload, only 64 bytes are written. The
  // rest of the payload is dropped.
  u64 length = std::min<u64>(p->size(), size - offset);
  u8* dst = replay::guest_span_clamped(address + offset, length);
  if (!dst) return;
  std::memcpy(dst, p->data(), length);
  // Both notifications cover exactly the bytes just copied, and they come after the copy.
  replay::dedup_invalidate(dst, length);
  replay::written_cpu_write(cb, dst, length);
}

// A report lands only when all of its 16 bytes lie in one pool.
void report_counter(VkCommandBuffer cb, const Cmd& cmd) {
  // Bit n of types_seen is set once type n has been logged, so each type 0..63 logs once. Types
  // above 63 are never logged, which keeps the shift defined.
  static u64 types_seen = 0;
  static u64 reports = 0;
  static const bool fake_time = plat::env_flag("NX_FAKE_GPU_TIME");
  if (cmd.n <= 63 && !(types_seen >> cmd.n & 1)) {
    types_seen |= 1ull << cmd.n;
    log("nvn: first counter report of type %u", cmd.n);
  }
  u8* dst = replay::guest_span(cmd.a[0], 16);
  if (!dst) return;
  // The report is a running sequence number (the first report writes 1) followed by nanoseconds:
  // the submission's start time when NX_FAKE_GPU_TIME is set, the host monotonic clock otherwise.
  const u64 values[2] = {++reports, fake_time ? submit_start_ns() : plat::monotonic_ns()};
  std::memcpy(dst, values, sizeof values);
  replay::dedup_invalidate(dst, 16);
  replay::written_cpu_write(cb, dst, 16);
}

// Binds a run of slots from a word array. i[0] is the stage, i[1] the first slot, and mask the
// kind: 0 textures, 1 images, 2 uniform buffers, 3 storage buffers.
void deferred_bind(const Cmd& cmd) {
  const u32 stage = u32(cmd.i[0]);
  if (stage > 5 || cmd.n == 0) return;
  const DeferredSnapshot* snapshot = current_deferred();
  const std::vector<u64>* words = nullptr;
  if (snapshot)
    if (auto it = snapshot->find(cmd.a[0]); it != snapshot->end()) words = &it->second;
  // The highest slot per kind, matching the bounds draw_command checks for the single-binding
  // commands.
  static constexpr u64 kLimit[4] = {31, 15, 17, 15};
  if (cmd.mask > 3) return;
  // What the snapshot lacks is read where the guest left it, when it still can be (the
  // replay already holds guest memory; the use here keeps it for any other caller).
  MemoryUse use;
  // Buffers take two words each, an address and a size. For example, n 3 uniform bindings read 6
  // words.
  const u64 count = cmd.mask >= 2 ? 2ull * cmd.n : cmd.n;
  // Guest memory is checked only when the snapshot lacks some words and there is an address to
  // read from. A failed check leaves only the snapshot's words usable.
  const bool readable = (!words || words->size() < count) && cmd.a[0] &&
                        guest_array("a deferred bind at replay", cmd.a[0], count, 8);
  // Prefers the snapshot's word at index. Otherwise it reads the 8-byte word at that index of the
  // guest array.
  auto value = [&](u64 index, u64& out) {
    if (words && index < words->size()) {
      out = (*words)[index];
      return true;
    }
    if (!readable) return false;
    std::memcpy(&out, reinterpret_cast<const void*>(cmd.a[0] + 8 * index), 8);
    return true;
  };
  const u64 first = u32(cmd.i[1]);
  for (u64 j = 0; j < cmd.n; ++j) {
    const u64 slot = first + j;
    // Slots past the limit end the run. For example, textures from slot 30 with n 4 set slots 30
    // and 31, then stop.
    if (slot > kLimit[cmd.mask]) break;
    if (cmd.mask <= 1) {
      u64 handle;
      // A word that can be found neither way skips the slot and keeps its previous binding.
      if (!value(j, handle)) continue;
      (cmd.mask == 0 ? g_state.textures[stage][slot] : g_state.images[stage][slot]) = handle;
    } else {
      u64 address, size;
      if (!value(2 * j, address) || !value(2 * j + 1, size)) continue;
      (cmd.mask == 2 ? g_state.uniform[stage][slot] : g_state.storage[stage][slot]) = {address, size};
    }
  }
}

}  // namespace

// Applies one recorded command to the global replay state g_state, or performs it against cb.
// targets is used only by draws.
void draw_command(VkCommandBuffer cb, const Cmd& cmd, const CmdList& list, const Targets& targets) {
  replay::State& s = g_state;
  // Stage and slot are unsigned: a negative one names no binding.
  const u32 stage = u32(cmd.i[0]), slot = u32(cmd.i[1]);
  // One switch for every command: the commands that set pipeline state mark it in their
  // own case.
  switch (cmd.op) {
    // Viewport and scissor are copied straight from the integer operands, sized by the state
    // arrays.
    case Cmd::Viewport:
      std::memcpy(s.viewport, cmd.i, sizeof s.viewport);
      s.viewport_set = 1;
      return;
    case Cmd::Scissor:
      std::memcpy(s.scissor, cmd.i, sizeof s.scissor);
      s.scissor_set = 1;
      return;
    case Cmd::DepthRange:
      s.depth_near = cmd.f[0];
      s.depth_far = cmd.f[1];
      return;
    case Cmd::BindProgram:
      s.program = cmd.a[0];
      return;
    case Cmd::UniformBuffer:
      // Bounds follow the state arrays: 6 stages, with 18 uniform, 16 storage, 32 texture and 16
      // image slots. Out-of-range commands are ignored.
      if (stage <= 5 && slot <= 17) s.uniform[stage][slot] = {cmd.a[0], cmd.a[1]};
      return;
    case Cmd::StorageBuffer:
      if (stage <= 5 && slot <= 15) s.storage[stage][slot] = {cmd.a[0], cmd.a[1]};
      return;
    case Cmd::Texture:
      if (stage <= 5 && slot <= 31) s.textures[stage][slot] = cmd.a[0];
      return;
    case Cmd::VertexBuffer:
      // Here i[0] is the vertex binding index, not a stage. It allows up to 16 bindings.
      if (stage <= 15) s.vertex[stage] = {cmd.a[0], cmd.a[1]};
      return;
    case Cmd::VertexAttribState:
      replay::mark_pipeline_state();
      copy_records(s.attribs, cmd, list);
      return;
    case Cmd::VertexStreamState:
      replay::mark_pipeline_state();
      copy_records(s.streams, cmd, list);
      return;
    case Cmd::Blend: {
      replay::mark_pipeline_state();
      const std::vector<u8>* p = payload_of(cmd, list);
      // The record starts with its own u32 target index. The whole record, index included, is
      // copied into that target's slot, and indices above 7 are ignored.
      if (!p || p->size() < sizeof(BlendTarget)) return;
      u32 target;
      std::memcpy(&target, p->data(), 4);
      if (target <= 7) std::memcpy(&s.blend[target], p->data(), sizeof(BlendTarget));
      return;
    }
    case Cmd::ColorState:
      replay::mark_pipeline_state();
      copy_record(s.color, payload_of(cmd, list));
      return;
    case Cmd::ChannelMask:
      replay::mark_pipeline_state();
      copy_record(s.channel_mask, payload_of(cmd, list));
      return;
    case Cmd::DepthStencil:
      replay::mark_pipeline_state();
      copy_record(s.depth_stencil, payload_of(cmd, list));
      return;
    case Cmd::Polygon:
      replay::mark_pipeline_state();
      copy_record(s.polygon, payload_of(cmd, list));
      return;
    case Cmd::BlendColor:
      std::memcpy(s.blend_color, cmd.f, sizeof s.blend_color);
      return;
    case Cmd::UpdateUniformBuffer:
      update_uniform_buffer(cb, cmd, list);
      return;
    case Cmd::TexturePool:
      s.texture_pool = cmd.a[0];
      return;
    case Cmd::SamplerPool:
      s.sampler_pool = cmd.a[0];
      return;
    case Cmd::DrawArrays:
      // Both draw kinds share draw_call. The flag selects the indexed path, and n is passed
      // through.
      draw_call(cb, targets, cmd.n, false, cmd);
      return;
    case Cmd::DrawElements:
      draw_call(cb, targets, cmd.n, true, cmd);
      return;
    case Cmd::ReportCounter:
      report_counter(cb, cmd);
      return;
    case Cmd::RasterizerDiscard:
      // Any nonzero n turns the switch on.
      s.rasterizer_discard = cmd.n != 0;
      return;
    case Cmd::RenderEnable:
      s.render_enable = cmd.n != 0;
      return;
    case Cmd::Image:
      if (stage <= 5 && slot <= 15) s.images[stage][slot] = cmd.a[0];
      return;
    case Cmd::Dispatch:
      dispatch_call(cb, cmd);
      return;
    case Cmd::DeferredBind:
      deferred_bind(cmd);
      return;
    case Cmd::Multisample:
      replay::mark_pipeline_state();
      // Only the alpha-to-coverage flag is taken from this command.
      s.alpha_to_coverage = cmd.n != 0;
      return;
    case Cmd::DepthClamp:
      replay::mark_pipeline_state();
      // Depth clamp is marked as pipeline state here before the raster handler sees it. Commands
      // that reach the default case are passed on unmarked.
      replay::raster_command(cmd);
      return;
    default:
      replay::raster_command(cmd);
  }
}

}  // namespace nx::nvn
