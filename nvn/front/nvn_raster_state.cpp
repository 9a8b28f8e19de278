// The raster-state commands: their entry points and recorders, their replay into the
// replay state, and the dynamic state each draw gets from it.
#include "nvn/front/nvn_raster_state.h"

#include <atomic>
#include <cstdlib>

#include "nvn/device/nvn_vk_features.h"
#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_command_buffer.h"
#include "nvn/replay/nvn_replay_state.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

namespace replay {

namespace {

// Bit 0 of the mask selects the front face and bit 1 the back face. Mask 3 sets both, and mask 0
// changes neither. The value is cut to its low 8 bits.
void set_faces(u8 (&value)[2], const Cmd& cmd) {
  if (cmd.mask & 1) value[0] = u8(cmd.n);
  if (cmd.mask & 2) value[1] = u8(cmd.n);
}

using StencilSetter = void (*)(VkCommandBuffer, VkStencilFaceFlags, uint32_t);

// One call for both faces when they agree, else front then back.
void emit(StencilSetter set, VkCommandBuffer cb, u32 front, u32 back) {
  // For example, stencil references 5 and 5 become one FRONT_AND_BACK call, while 5 and 7 become
  // two calls.
  if (front == back) {
    set(cb, VK_STENCIL_FACE_FRONT_AND_BACK, front);
    return;
  }
  set(cb, VK_STENCIL_FACE_FRONT_BIT, front);
  set(cb, VK_STENCIL_FACE_BACK_BIT, back);
}

}  // namespace

// Only writes g_state. Nothing reaches Vulkan until raster_dynamic reads that state at a draw. The
// false answer lets the caller hand other ops elsewhere.
bool raster_command(const Cmd& cmd) {
  State& s = g_state;
  switch (cmd.op) {
    case Cmd::StencilRef:
      set_faces(s.stencil_ref, cmd);
      return true;
    case Cmd::StencilMask:
      set_faces(s.stencil_write, cmd);
      return true;
    case Cmd::StencilValueMask:
      set_faces(s.stencil_compare, cmd);
      return true;
    case Cmd::PolygonOffsetClamp:
      // The slots follow SetPolygonOffsetClamp's argument order: factor, units, clamp.
      s.offset_factor = cmd.f[0];
      s.offset_units = cmd.f[1];
      s.offset_clamp = cmd.f[2];
      return true;
    case Cmd::DepthBounds: {
      s.depth_bounds_enable = cmd.n != 0;
      s.depth_bounds_min = cmd.f[0];
      s.depth_bounds_max = cmd.f[1];
      // The flag is shared by every caller, so only the first enabling command in the process
      // logs. raster_dynamic below emits no depth bounds.
      static std::atomic<bool> told{false};
      if (s.depth_bounds_enable && !told.exchange(true))
        log("nvn: depth bounds test enabled (%g..%g), not applied", double(cmd.f[0]), double(cmd.f[1]));
      return true;
    }
    case Cmd::DepthClamp:
      s.depth_clamp = cmd.n != 0;
      return true;
    default:
      return false;
  }
}

void raster_dynamic(VkCommandBuffer cb, bool slack) {
  // Both environment values are read once, at the first draw; later changes have no effect.
  static const bool old_stencil = plat::env_flag("NX_OLD_STENCIL");
  // An unparsable NX_DEPTH_BIAS_UNITS makes atof answer 0, which zeroes the constant bias of every
  // draw.
  static const float bias_scale = [] {
    std::optional<std::string> v = plat::env("NX_DEPTH_BIAS_UNITS");
    return v ? float(std::atof(v->c_str())) : 1.0f;
  }();
  const State& s = g_state;
  // The forced values agree on both faces, so each emit makes a single FRONT_AND_BACK call.
  if (old_stencil) {
    emit(vk::p_vkCmdSetStencilReference, cb, 0, 0);
    emit(vk::p_vkCmdSetStencilCompareMask, cb, 0xFF, 0xFF);
    emit(vk::p_vkCmdSetStencilWriteMask, cb, 0xFF, 0xFF);
  } else {
    emit(vk::p_vkCmdSetStencilReference, cb, s.stencil_ref[0], s.stencil_ref[1]);
    emit(vk::p_vkCmdSetStencilCompareMask, cb, s.stencil_compare[0], s.stencil_compare[1]);
    emit(vk::p_vkCmdSetStencilWriteMask, cb, s.stencil_write[0], s.stencil_write[1]);
  }
  float constant = s.offset_units * bias_scale;
  float slope = s.offset_factor;
  // Without the device's depthBiasClamp feature the clamp argument is 0.
  float clamp = vk_features()->depthBiasClamp ? s.offset_clamp : 0.0f;
  // For example, with 4 slack units the constant bias drops by 4, the slope drops by 1 and the
  // clamp is dropped.
  if (slack) {
    const float e = equal_slack_units();
    constant -= e;
    slope += e * -0.25f;
    clamp = 0.0f;
  }
  // The Vulkan argument order is constant, clamp, slope, which differs from the local order above.
  vk::p_vkCmdSetDepthBias(cb, constant, clamp, slope);
}

}  // namespace replay

namespace {

// The second guest argument gives the face mask (2 bits) and the third gives the value (8 bits).
// The command is recorded against the first argument.
void record_faces(CPU& cpu, Cmd::Op op) {
  Cmd cmd;
  cmd.op = op;
  cmd.n = u32(cpu.x[2]) & 0xFF;
  cmd.mask = u32(cpu.x[1]) & 3;
  record(cpu.x[0], cmd);
}

void SetStencilRef(CPU& cpu) { record_faces(cpu, Cmd::StencilRef); }
void SetStencilMask(CPU& cpu) { record_faces(cpu, Cmd::StencilMask); }
void SetStencilValueMask(CPU& cpu) { record_faces(cpu, Cmd::StencilValueMask); }

void SetPolygonOffsetClamp(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::PolygonOffsetClamp;
  // The three float arguments are factor, units and clamp, the order raster_command reads from f.
  for (int k = 0; k < 3; ++k) cmd.f[k] = float_arg(cpu, k);
  record(cpu.x[0], cmd);
}

void SetDepthBounds(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::DepthBounds;
  // Only the low bit of the second argument counts as the enable. The bounds come from the float
  // arguments, not the integer ones.
  cmd.n = u32(cpu.x[1]) & 1;
  cmd.f[0] = float_arg(cpu, 0);
  cmd.f[1] = float_arg(cpu, 1);
  record(cpu.x[0], cmd);
}

void SetDepthClamp(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::DepthClamp;
  cmd.n = u32(cpu.x[1]) & 1;
  record(cpu.x[0], cmd);
}

HleRegistrar g_stencil_ref("nvnCommandBufferSetStencilRef", entry_point<SetStencilRef, Touches::host>);
HleRegistrar g_stencil_mask("nvnCommandBufferSetStencilMask", entry_point<SetStencilMask, Touches::host>);
HleRegistrar g_stencil_value_mask("nvnCommandBufferSetStencilValueMask", entry_point<SetStencilValueMask, Touches::host>);
HleRegistrar g_offset_clamp("nvnCommandBufferSetPolygonOffsetClamp", entry_point<SetPolygonOffsetClamp, Touches::host>);
HleRegistrar g_depth_bounds("nvnCommandBufferSetDepthBounds", entry_point<SetDepthBounds, Touches::host>);
HleRegistrar g_depth_clamp("nvnCommandBufferSetDepthClamp", entry_point<SetDepthClamp, Touches::host>);

}  // namespace
}  // namespace nx::nvn
