// Binds of the guest's NVN state objects: each property is asked of the guest driver's
// own getters and recorded as a fixed record in the command's payload.
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_state.h"
#include "nvn/front/nvn_trace.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

// Guest counts above 32 are cut to 32, because both vertex binds record into fixed arrays of this
// size.
constexpr u32 kMaxVertexStates = 32;

// A driver getter's answer; a getter the driver lacks answers 0.
u64 ask(CPU& cpu, const char* name, std::initializer_list<u64> args) {
  u64 fn = real_proc(cpu, name);
  return fn ? guest_call(cpu, fn, args) : 0;
}

template <class T>
struct StateLog {
  static inline const bool on = plat::env("NX_NVN_STATES").has_value();
  static inline std::mutex lock;
  static inline std::set<std::string> seen;
};

// Logs each distinct record once, the first 200 of each kind.
template <class T>
void log_state(const char* kind, const T& record) {
  if (!StateLog<T>::on) return;
  std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
  std::lock_guard<std::mutex> hold(StateLog<T>::lock);
  // The insert comes first, so a repeated record returns early, and the 201st and later distinct
  // records are stored but not logged.
  if (!StateLog<T>::seen.insert(bytes).second || StateLog<T>::seen.size() > 200) return;
  std::string words;
  // Prints each whole 4-byte word in hex; every record logged here is a multiple of 4 bytes.
  for (size_t k = 0; k + 4 <= sizeof record; k += 4) {
    u32 w;
    std::memcpy(&w, bytes.data() + k, 4);
    char text[16];
    std::snprintf(text, sizeof text, " %x", w);
    words += text;
  }
  log("nvn state %s:%s", kind, words.c_str());
}

// `count` records of `size` bytes each.
void record_states(u64 cb, Cmd::Op op, const void* items, u32 count, u64 size) {
  Cmd cmd;
  cmd.op = op;
  cmd.n = count;
  // No records: the command names no payload rather than another command's.
  if (count == 0) {
    cmd.payload = kNoPayload;
    record(cb, cmd);
  } else {
    // count is at most 32, so count * size stays small.
    record(cb, cmd, items, count * size);
  }
}

// x0 is the command buffer, x1 the count and x2 an array of attribute states 4 bytes apart; a null
// array records zero attributes. The format getter writes into a 16-byte guest scratch block, the
// format as a u32 at its start and the offset as a u64 at byte 8, which is cut to 32 bits here.
void BindVertexAttribState(CPU& cpu) {
  u64 cb = cpu.x[0], states = cpu.x[2];
  u32 count = std::min<u32>(static_cast<u32>(cpu.x[1]), kMaxVertexStates);
  if (!states) count = 0;
  VertexAttrib attribs[kMaxVertexStates];
  u32* out = static_cast<u32*>(scratch(cpu, 16));
  u64 a = reinterpret_cast<u64>(out);
  for (u32 k = 0; k < count; ++k) {
    u64 state = states + 4 * k;
    // Cleared for each state, so a missing getter leaves 0 instead of the previous state's answer.
    std::memset(out, 0, 16);
    ask(cpu, "nvnVertexAttribStateGetFormat", {state, a, a + 8});
    u64 offset;
    std::memcpy(&offset, out + 2, 8);
    attribs[k] = {out[0], static_cast<u32>(offset),
                  static_cast<u32>(ask(cpu, "nvnVertexAttribStateGetStreamIndex", {state}))};
    log_state("attrib", attribs[k]);
  }
  record_states(cb, Cmd::VertexAttribState, attribs, count, sizeof(VertexAttrib));
}

// Stream states lie 8 bytes apart, and stride and divisor come straight from the getters' return
// values.
void BindVertexStreamState(CPU& cpu) {
  u64 cb = cpu.x[0], states = cpu.x[2];
  u32 count = std::min<u32>(static_cast<u32>(cpu.x[1]), kMaxVertexStates);
  if (!states) count = 0;
  VertexStream streams[kMaxVertexStates];
  for (u32 k = 0; k < count; ++k) {
    u64 state = states + 8 * k;
    streams[k].stride = static_cast<u32>(ask(cpu, "nvnVertexStreamStateGetStride", {state}));
    streams[k].divisor = static_cast<u32>(ask(cpu, "nvnVertexStreamStateGetDivisor", {state}));
  }
  record_states(cb, Cmd::VertexStreamState, streams, count, sizeof(VertexStream));
}

// Records one fixed struct as the command's payload.
template <class T>
void record_state(u64 cb, Cmd::Op op, const T& payload) {
  Cmd cmd;
  cmd.op = op;
  record(cb, cmd, &payload, sizeof payload);
}

// x0 is the command buffer and x1 the blend state; the factors come back as four u32 in scratch
// and the equations as two.
void BindBlendState(CPU& cpu) {
  u64 state = cpu.x[1];
  u32* out = static_cast<u32*>(scratch(cpu, 16));
  u64 a = reinterpret_cast<u64>(out);
  BlendTarget b{};
  b.target = static_cast<u32>(ask(cpu, "nvnBlendStateGetBlendTarget", {state}));
  // Cleared before each out-parameter getter, so an absent getter records 0.
  std::memset(out, 0, 16);
  ask(cpu, "nvnBlendStateGetBlendFunc", {state, a, a + 4, a + 8, a + 12});
  b.src_color = out[0], b.dst_color = out[1], b.src_alpha = out[2], b.dst_alpha = out[3];
  std::memset(out, 0, 16);
  ask(cpu, "nvnBlendStateGetBlendEquation", {state, a, a + 4});
  b.color_equation = out[0], b.alpha_equation = out[1];
  log_state("blend", b);
  record_state(cpu.x[0], Cmd::Blend, b);
}

void BindColorState(CPU& cpu) {
  u64 state = cpu.x[1];
  ColorStateInfo c{};
  // Blend enable is asked for each of color targets 0 to 7 and kept as its low bit.
  for (u64 k = 0; k < 8; ++k) c.blend_enable[k] = ask(cpu, "nvnColorStateGetBlendEnable", {state, k}) & 1;
  c.alpha_test = static_cast<u32>(ask(cpu, "nvnColorStateGetAlphaTest", {state}));
  c.logic_op = static_cast<u32>(ask(cpu, "nvnColorStateGetLogicOp", {state}));
  log_state("color", c);
  record_state(cpu.x[0], Cmd::ColorState, c);
}

void BindChannelMaskState(CPU& cpu) {
  u64 state = cpu.x[1];
  u32* out = static_cast<u32*>(scratch(cpu, 16));
  u64 a = reinterpret_cast<u64>(out);
  u8 masks[8];
  for (u64 k = 0; k < 8; ++k) {
    std::memset(out, 0, 16);
    ask(cpu, "nvnChannelMaskStateGetChannelMask", {state, k, a, a + 4, a + 8, a + 12});
    // Packs each target's four channel flags into bits 0 to 3 in the order the getter writes them;
    // answers 1, 1, 1, 0 give 7. The 8 bytes are the payload.
    masks[k] = static_cast<u8>((out[0] & 1) | (out[1] & 1) << 1 | (out[2] & 1) << 2 | (out[3] & 1) << 3);
  }
  record(cpu.x[0], Cmd{Cmd::ChannelMask}, masks, sizeof masks);
}

void BindDepthStencilState(CPU& cpu) {
  u64 state = cpu.x[1];
  u32* out = static_cast<u32*>(scratch(cpu, 16));
  u64 a = reinterpret_cast<u64>(out);
  // Zero-initialised so reserved stays 0, because records are compared byte for byte.
  DepthStencilInfo d{};
  d.depth_test = ask(cpu, "nvnDepthStencilStateGetDepthTestEnable", {state}) & 1;
  d.depth_write = ask(cpu, "nvnDepthStencilStateGetDepthWriteEnable", {state}) & 1;
  d.depth_func = static_cast<u32>(ask(cpu, "nvnDepthStencilStateGetDepthFunc", {state}));
  d.stencil_test = ask(cpu, "nvnDepthStencilStateGetStencilTestEnable", {state}) & 1;
  u32* funcs[2] = {&d.stencil_func_front, &d.stencil_func_back};
  u32* fails[2] = {&d.fail_front, &d.fail_back};
  u32* depth_fails[2] = {&d.depth_fail_front, &d.depth_fail_back};
  u32* passes[2] = {&d.pass_front, &d.pass_back};
  // Face 1 fills the front fields and face 2 the back ones; the stencil op getter writes fail,
  // depth-fail and pass in that order.
  for (u64 face = 1; face <= 2; ++face) {
    *funcs[face - 1] = static_cast<u32>(ask(cpu, "nvnDepthStencilStateGetStencilFunc", {state, face}));
    std::memset(out, 0, 16);
    ask(cpu, "nvnDepthStencilStateGetStencilOp", {state, face, a, a + 4, a + 8});
    *fails[face - 1] = out[0], *depth_fails[face - 1] = out[1], *passes[face - 1] = out[2];
  }
  log_state("depth", d);
  record_state(cpu.x[0], Cmd::DepthStencil, d);
}

void BindPolygonState(CPU& cpu) {
  u64 state = cpu.x[1];
  PolygonInfo p{};
  p.cull_face = static_cast<u32>(ask(cpu, "nvnPolygonStateGetCullFace", {state}));
  p.front_face = static_cast<u32>(ask(cpu, "nvnPolygonStateGetFrontFace", {state}));
  p.polygon_mode = static_cast<u32>(ask(cpu, "nvnPolygonStateGetPolygonMode", {state}));
  p.offset_enables = static_cast<u32>(ask(cpu, "nvnPolygonStateGetPolygonOffsetEnables", {state}));
  log_state("polygon", p);
  record_state(cpu.x[0], Cmd::Polygon, p);
}

void BindMultisampleState(CPU& cpu) {
  u64 state = cpu.x[1];
  u32 coverage = 0;
  // A null state records coverage off without asking the driver.
  if (state) coverage = ask(cpu, "nvnMultisampleStateGetAlphaToCoverageEnable", {state}) & 1;
  log_state("multisample", coverage);
  Cmd cmd;
  cmd.op = Cmd::Multisample;
  // The flag travels in cmd.n, and this command carries no payload.
  cmd.n = coverage;
  record(cpu.x[0], cmd);
}

// Registers each bind under its NVN command buffer entry name.
HleRegistrar g_attribs("nvnCommandBufferBindVertexAttribState", entry_point<BindVertexAttribState, Touches::host>);
HleRegistrar g_streams("nvnCommandBufferBindVertexStreamState", entry_point<BindVertexStreamState, Touches::host>);
HleRegistrar g_blend("nvnCommandBufferBindBlendState", entry_point<BindBlendState, Touches::host>);
HleRegistrar g_color("nvnCommandBufferBindColorState", entry_point<BindColorState, Touches::host>);
HleRegistrar g_channels("nvnCommandBufferBindChannelMaskState", entry_point<BindChannelMaskState, Touches::host>);
HleRegistrar g_depth("nvnCommandBufferBindDepthStencilState", entry_point<BindDepthStencilState, Touches::host>);
HleRegistrar g_polygon("nvnCommandBufferBindPolygonState", entry_point<BindPolygonState, Touches::host>);
HleRegistrar g_multisample("nvnCommandBufferBindMultisampleState", entry_point<BindMultisampleState, Touches::host>);

}  // namespace
}  // namespace nx::nvn
