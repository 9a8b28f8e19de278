// Recorders of program, buffer, texture and pool binds, fixed render state, draws and
// counters, and the device timestamps.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_command_buffer.h"
#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_state.h"
#include "platform/os/plat.h"
#include "runtime/backtrace.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "tools/diag_file.h"

namespace nx::nvn {

// Each draw recorder bumps this counter when the draw is recorded, not when it is replayed;
// relaxed order is enough for a count.
std::atomic<u64> g_recorded_draws{0};
u64 recorded_draws() { return g_recorded_draws.load(std::memory_order_relaxed); }

namespace {

constexpr u64 kMaxUniformUpdate = 64 * 1024;

// A vertex stage with a uniform block read as storage.
const ShaderInfo* skinned_stage(u64 program) {
  const std::vector<const ShaderInfo*>* stages = program_shaders(program);
  if (!stages) return nullptr;
  for (const ShaderInfo* s : *stages)
    if (s && s->stage == kStageVertex)
      for (const DescriptorBinding& b : s->reflection.bindings)
        if (b.source == kSourceUniformAsStorage) return s;
  return nullptr;
}

}  // namespace

// The string lives in a ShaderInfo that the cache never frees, so it outlives the call.
const char* skinned_program_key(u64 program) {
  const ShaderInfo* s = skinned_stage(program);
  return s ? s->key.c_str() : nullptr;
}

namespace {

void BindProgram(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::BindProgram;
  cmd.a[0] = cpu.x[1];
  cmd.mask = static_cast<u32>(cpu.x[2]);
  // The bind is recorded before any tracing, so tracing cannot change what is recorded.
  record(cpu.x[0], cmd);
  static const bool trace = plat::env("NX_TRACE_PROGRAMS").has_value();
  static int logged = 0;
  // Tracing stops after 40 log lines.
  if (!trace || logged >= 40) return;
  if (const ShaderInfo* s = skinned_stage(cpu.x[1]))
    if (logged++ < 40)
      log("nvn: skinned program %llx (vs %s) bound into cmd %llx", static_cast<unsigned long long>(cpu.x[1]),
          s->key.c_str(), static_cast<unsigned long long>(cpu.x[0]));
}

// While the file NX_TERRAIN_BIND_TRACE names exists, one terrain-sized bind is traced.
void terrain_trace(CPU& cpu, s32 stage, s32 slot, u64 address, u64 size) {
  static std::atomic<int> terrain_logs{0};
  // Only binds matching all three values are considered, and at most 8 are logged in all. The
  // environment and the trigger file are checked again on each matching call, so the trace can be
  // switched on while the program runs.
  if (size != 57408 || slot != 4 || stage != 0 || terrain_logs.load() >= 8) return;
  std::optional<std::string> path = plat::env("NX_TERRAIN_BIND_TRACE");
  if (!path) return;
  if (!tools::trigger_present(*path, "terrain bind trace")) return;
  terrain_logs.fetch_add(1);
  log("terrain bind single: address=%llx size=%llu lr=%s", static_cast<unsigned long long>(address), 57408ull,
      describe(cpu.x[30]).c_str());
  backtrace(cpu);
}

// i[0] is the stage, i[1] the slot, a[0] the address and a[1] the size, as terrain_trace reads
// them.
template <Cmd::Op op>
void BindBuffer(CPU& cpu) {
  Cmd cmd;
  cmd.op = op;
  cmd.i[0] = static_cast<s32>(cpu.x[1]);
  cmd.i[1] = static_cast<s32>(cpu.x[2]);
  cmd.a[0] = cpu.x[3];
  cmd.a[1] = cpu.x[4];
  if (op == Cmd::UniformBuffer) terrain_trace(cpu, cmd.i[0], cmd.i[1], cmd.a[0], cmd.a[1]);
  record(cpu.x[0], cmd);
}

void BindTexture(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::Texture;
  cmd.i[0] = static_cast<s32>(cpu.x[1]);
  cmd.i[1] = static_cast<s32>(cpu.x[2]);
  cmd.a[0] = cpu.x[3];
  record(cpu.x[0], cmd);
}

void BindVertexBuffer(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::VertexBuffer;
  cmd.i[0] = static_cast<s32>(cpu.x[1]);
  cmd.a[0] = cpu.x[2];
  cmd.a[1] = cpu.x[3];
  record(cpu.x[0], cmd);
}

template <Cmd::Op op>
void SetPool(CPU& cpu) {
  Cmd cmd;
  cmd.op = op;
  cmd.a[0] = cpu.x[1];
  record(cpu.x[0], cmd);
}

// Data larger than a uniform buffer update can be, running past the buffer, missing or
// not in guest memory records nothing rather than copying guest memory blindly.
void UpdateUniformBuffer(CPU& cpu) {
  u64 buffer = cpu.x[1], size = cpu.x[2], offset = cpu.x[3], data_size = cpu.x[4], data = cpu.x[5];
  // Checking offset against size first keeps size - offset from wrapping. Example: size 256,
  // offset 200 and data_size 64 are rejected, because 64 is more than 56.
  bool fits = data_size <= kMaxUniformUpdate && offset <= size && data_size <= size - offset;
  if (!fits || (!data && data_size)) {
    static std::atomic<int> logged{0};
    if (logged.fetch_add(1) < 8)
      log("nvn: UpdateUniformBuffer of %llu bytes at %llu into a %llu-byte buffer (data %llx) not recorded",
          static_cast<unsigned long long>(data_size), static_cast<unsigned long long>(offset),
          static_cast<unsigned long long>(size), static_cast<unsigned long long>(data));
    return;
  }
  if (data && !guest_array("UpdateUniformBuffer", data, data_size, 1)) return;
  Cmd cmd;
  cmd.op = Cmd::UpdateUniformBuffer;
  cmd.a[0] = buffer;
  cmd.a[1] = size;
  cmd.a[2] = offset;
  static const u8 none = 0;
  // A null data pointer with zero bytes is recorded through a one-byte dummy, so record always
  // gets a non-null pointer.
  record(cpu.x[0], cmd, data ? reinterpret_cast<const void*>(data) : &none, data_size);
}

void SetBlendColor(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::BlendColor;
  // A null color pointer records the command without filling cmd.f; a non-null one must give four
  // readable 4-byte floats.
  if (cpu.x[1]) {
    if (!guest_array("SetBlendColor", cpu.x[1], 4, 4)) return;
    std::memcpy(cmd.f, reinterpret_cast<const void*>(cpu.x[1]), sizeof cmd.f);
  }
  record(cpu.x[0], cmd);
}

void SetDepthRange(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::DepthRange;
  // The two depth values come from float argument registers 0 and 1, not from x registers.
  cmd.f[0] = float_arg(cpu, 0);
  cmd.f[1] = float_arg(cpu, 1);
  record(cpu.x[0], cmd);
}

template <bool instanced>
void DrawArrays(CPU& cpu) {
  g_recorded_draws.fetch_add(1, std::memory_order_relaxed);
  Cmd cmd;
  cmd.op = Cmd::DrawArrays;
  cmd.n = static_cast<u32>(cpu.x[1]);
  cmd.i[0] = static_cast<s32>(cpu.x[2]);
  cmd.i[1] = static_cast<s32>(cpu.x[3]);
  // The plain form records i[2] = 0 and i[3] = 1, the same values an instanced call with those
  // arguments carries.
  cmd.i[2] = instanced ? static_cast<s32>(cpu.x[4]) : 0;
  cmd.i[3] = instanced ? static_cast<s32>(cpu.x[5]) : 1;
  record(cpu.x[0], cmd);
}

enum class Elements { plain, base_vertex, instanced };

template <Elements kind>
void DrawElements(CPU& cpu) {
  g_recorded_draws.fetch_add(1, std::memory_order_relaxed);
  Cmd cmd;
  cmd.op = Cmd::DrawElements;
  cmd.n = static_cast<u32>(cpu.x[1]);
  cmd.mask = static_cast<u32>(cpu.x[2]);
  cmd.i[0] = static_cast<s32>(cpu.x[3]);
  cmd.a[0] = cpu.x[4];
  // x5 is read only by the base-vertex and instanced forms, and x6 and x7 only by the instanced
  // form; otherwise the defaults are 0, 0 and 1.
  cmd.i[1] = kind == Elements::plain ? 0 : static_cast<s32>(cpu.x[5]);
  cmd.i[2] = kind == Elements::instanced ? static_cast<s32>(cpu.x[6]) : 0;
  cmd.i[3] = kind == Elements::instanced ? static_cast<s32>(cpu.x[7]) : 1;
  record(cpu.x[0], cmd);
}

void ReportCounter(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::ReportCounter;
  cmd.n = static_cast<u32>(cpu.x[1]);
  cmd.a[0] = cpu.x[2];
  record(cpu.x[0], cmd);
}

// Records nothing.
void Barrier(CPU&) {}

// Returns 0 when the record pointer is null or its second word is not readable guest memory.
void GetTimestampInNanoseconds(CPU& cpu) {
  u64 data = cpu.x[1], value = 0;
  // The time is the counter record's second word.
  if (data && guest_array("GetTimestampInNanoseconds", data + 8, 1, 8))
    std::memcpy(&value, reinterpret_cast<const void*>(data + 8), sizeof value);
  cpu.x[0] = value;
}

void GetCurrentTimestampInNanoseconds(CPU& cpu) { cpu.x[0] = plat::monotonic_ns(); }

HleRegistrar g_program("nvnCommandBufferBindProgram", entry_point<BindProgram, Touches::host>);
HleRegistrar g_uniform("nvnCommandBufferBindUniformBuffer", entry_point<BindBuffer<Cmd::UniformBuffer>, Touches::host>);
HleRegistrar g_storage("nvnCommandBufferBindStorageBuffer", entry_point<BindBuffer<Cmd::StorageBuffer>, Touches::host>);
HleRegistrar g_texture("nvnCommandBufferBindTexture", entry_point<BindTexture, Touches::host>);
HleRegistrar g_vertex("nvnCommandBufferBindVertexBuffer", entry_point<BindVertexBuffer, Touches::host>);
HleRegistrar g_texture_pool("nvnCommandBufferSetTexturePool", entry_point<SetPool<Cmd::TexturePool>, Touches::host>);
HleRegistrar g_sampler_pool("nvnCommandBufferSetSamplerPool", entry_point<SetPool<Cmd::SamplerPool>, Touches::host>);
// The three entries marked Touches::guest are the ones in this file that read guest memory through
// a pointer argument.
HleRegistrar g_update("nvnCommandBufferUpdateUniformBuffer", entry_point<UpdateUniformBuffer, Touches::guest>);
HleRegistrar g_blend_color("nvnCommandBufferSetBlendColor", entry_point<SetBlendColor, Touches::guest>);
HleRegistrar g_depth_range("nvnCommandBufferSetDepthRange", entry_point<SetDepthRange, Touches::host>);
HleRegistrar g_draw("nvnCommandBufferDrawArrays", entry_point<DrawArrays<false>, Touches::host>);
HleRegistrar g_draw_instanced("nvnCommandBufferDrawArraysInstanced", entry_point<DrawArrays<true>, Touches::host>);
HleRegistrar g_elements("nvnCommandBufferDrawElements", entry_point<DrawElements<Elements::plain>, Touches::host>);
HleRegistrar g_elements_base("nvnCommandBufferDrawElementsBaseVertex", entry_point<DrawElements<Elements::base_vertex>, Touches::host>);
HleRegistrar g_elements_instanced("nvnCommandBufferDrawElementsInstanced", entry_point<DrawElements<Elements::instanced>, Touches::host>);
HleRegistrar g_counter("nvnCommandBufferReportCounter", entry_point<ReportCounter, Touches::host>);
HleRegistrar g_barrier("nvnCommandBufferBarrier", entry_point<Barrier, Touches::host>);
HleRegistrar g_timestamp("nvnDeviceGetTimestampInNanoseconds", entry_point<GetTimestampInNanoseconds, Touches::guest>);
HleRegistrar g_now("nvnDeviceGetCurrentTimestampInNanoseconds", entry_point<GetCurrentTimestampInNanoseconds, Touches::host>);

}  // namespace
}  // namespace nx::nvn
