// Array binds (one command per element), the array forms of viewports, scissors and
// depth ranges, rasterizer discard, render enable, compute dispatch and deferred binds.
#include "nvn/front/nvn_binds.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_entry_point.h"
#include "platform/os/plat.h"
#include "runtime/backtrace.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "tools/diag_file.h"

namespace nx::nvn {
namespace {

// Deferred binds with more elements than this are not copied at submit.
constexpr u32 kMaxSnapshotElements = 64;
// The number of nested CallCommands levels below a submitted list that deferred_snapshot follows.
constexpr int kMaxCallDepth = 8;

// The guest address is used directly as a host pointer. Callers read only after guest_array has
// accepted the range; memcpy tolerates unaligned addresses.
template <class T>
T read_guest(u64 address) {
  T value;
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
  return value;
}

// One command of op per handle: x1 stage, x2 first slot, x3 count, x4 handles.
void bind_handles(CPU& cpu, Cmd::Op op) {
  // A count of 0 or less, or a null array, records nothing. Slots run up from x2: for x2 = 3 and
  // count 2, the handles go to slots 3 and 4. x0 is the command buffer that record appends to.
  s32 count = static_cast<s32>(cpu.x[3]);
  u64 handles = cpu.x[4];
  if (handles && count > 0 && !guest_array("a bind of handles", handles, u64(count), 8)) return;
  for (s32 k = 0; k < count && handles; ++k) {
    Cmd cmd;
    cmd.op = op;
    cmd.a[0] = read_guest<u64>(handles + 8 * k);
    cmd.i[0] = static_cast<s32>(cpu.x[1]);
    cmd.i[1] = static_cast<s32>(cpu.x[2]) + k;
    record(cpu.x[0], cmd);
  }
}

// One command of op per {address, size}: x1 stage, x2 first slot, x3 count, x4 ranges.
void bind_ranges(CPU& cpu, Cmd::Op op) {
  // Counts terrain trace lines so the trace logs at most about eight times. It fires only for this
  // exact stage, slot and size, and only when NX_TERRAIN_BIND_TRACE is set and
  // tools::trigger_present answers true.
  static std::atomic<int> terrain_logs{0};
  s32 count = static_cast<s32>(cpu.x[3]);
  u64 ranges = cpu.x[4];
  if (ranges && count > 0 && !guest_array("a bind of buffer ranges", ranges, u64(count), 16)) return;
  for (s32 k = 0; k < count && ranges; ++k) {
    Cmd cmd;
    cmd.op = op;
    // Each 16-byte element is an address word followed by a size word.
    cmd.a[0] = read_guest<u64>(ranges + 16 * k);
    cmd.a[1] = read_guest<u64>(ranges + 16 * k + 8);
    cmd.i[0] = static_cast<s32>(cpu.x[1]);
    cmd.i[1] = static_cast<s32>(cpu.x[2]) + k;
    if (op == Cmd::UniformBuffer && cmd.i[0] == 0 && cmd.i[1] == 4 && cmd.a[1] == 57408 && terrain_logs.load() < 8)
      if (std::optional<std::string> path = plat::env("NX_TERRAIN_BIND_TRACE"))
        if (tools::trigger_present(*path, "terrain bind trace")) {
          terrain_logs.fetch_add(1);
          log("terrain bind plural: address=%llx size=%llu lr=%s", static_cast<unsigned long long>(cmd.a[0]),
              57408ull, describe(cpu.x[30]).c_str());
          backtrace(cpu);
        }
    record(cpu.x[0], cmd);
  }
}

// The image handle comes straight from x3, so no guest memory is read; hence its Touches::host
// registration.
void BindImage(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::Image;
  cmd.a[0] = cpu.x[3];
  cmd.i[0] = static_cast<s32>(cpu.x[1]);
  cmd.i[1] = static_cast<s32>(cpu.x[2]);
  record(cpu.x[0], cmd);
}

template <Cmd::Op op>
void BindHandles(CPU& cpu) {
  bind_handles(cpu, op);
}

template <Cmd::Op op>
void BindRanges(CPU& cpu) {
  bind_ranges(cpu, op);
}

// Here x1 is the first binding and x2 the count, unlike the stage-and-slot layout of bind_handles.
void BindVertexBuffers(CPU& cpu) {
  s32 count = static_cast<s32>(cpu.x[2]);
  u64 ranges = cpu.x[3];
  if (ranges && count > 0 && !guest_array("BindVertexBuffers", ranges, u64(count), 16)) return;
  for (s32 k = 0; k < count && ranges; ++k) {
    Cmd cmd;
    cmd.op = Cmd::VertexBuffer;
    cmd.a[0] = read_guest<u64>(ranges + 16 * k);
    cmd.a[1] = read_guest<u64>(ranges + 16 * k + 8);
    cmd.i[0] = static_cast<s32>(cpu.x[1]) + k;
    record(cpu.x[0], cmd);
  }
}

// Kinds: 0 textures, 1 images, 2 uniform buffers, 3 storage buffers.
template <u32 kind>
void bind_deferred(CPU& cpu) {
  // Without NX_DEFERRED_BINDS, a deferred bind behaves exactly like the immediate one. With it,
  // only the array's address is recorded, and deferred_snapshot reads the contents at submit.
  static const bool on = plat::env("NX_DEFERRED_BINDS").has_value();
  if (!on) {
    if (kind == 0) bind_handles(cpu, Cmd::Texture);
    if (kind == 1) bind_handles(cpu, Cmd::Image);
    if (kind == 2) bind_ranges(cpu, Cmd::UniformBuffer);
    if (kind == 3) bind_ranges(cpu, Cmd::StorageBuffer);
    return;
  }
  s32 count = static_cast<s32>(cpu.x[3]);
  if (count <= 0 || !cpu.x[4]) return;
  // Elements are 8 bytes for kinds 0 and 1 (handles) and 16 for kinds 2 and 3 (ranges). The kind
  // travels in mask and the count in n.
  if (!guest_array("a deferred bind", cpu.x[4], u64(count), kind >= 2 ? 16 : 8)) return;
  Cmd cmd;
  cmd.op = Cmd::DeferredBind;
  cmd.n = static_cast<u32>(count);
  cmd.mask = kind;
  cmd.a[0] = cpu.x[4];
  cmd.i[0] = static_cast<s32>(cpu.x[1]);
  cmd.i[1] = static_cast<s32>(cpu.x[2]);
  record(cpu.x[0], cmd);
}

// Only the first element of an array from slot 0 is recorded, when it can be read.
bool first_of_array(const CPU& cpu, const char* what, u64 bytes) {
  // Calls whose first slot is not 0, or whose count is 0 or less, record nothing, and elements
  // past the first are dropped without a message.
  return cpu.x[1] == 0 && static_cast<s32>(cpu.x[2]) > 0 && cpu.x[3] && guest_array(what, cpu.x[3], 1, bytes);
}

void SetViewports(CPU& cpu) {
  if (!first_of_array(cpu, "SetViewports", 16)) return;
  Cmd cmd;
  cmd.op = Cmd::Viewport;
  // x, y, width and height are rounded to the nearest integer, halves away from zero; for example,
  // 1279.5 becomes 1280.
  for (int k = 0; k < 4; ++k) cmd.i[k] = static_cast<s32>(std::lroundf(read_guest<float>(cpu.x[3] + 4 * k)));
  record(cpu.x[0], cmd);
  // A negative size is still recorded; only the first ten such calls are logged.
  if (cmd.i[2] < 0 || cmd.i[3] < 0) {
    static std::atomic<int> logged{0};
    if (logged.fetch_add(1) < 10)
      log("nvn: SetViewports with a negative size: %d %d %d %d", cmd.i[0], cmd.i[1], cmd.i[2], cmd.i[3]);
  }
}

void SetScissors(CPU& cpu) {
  if (!first_of_array(cpu, "SetScissors", 16)) return;
  Cmd cmd;
  cmd.op = Cmd::Scissor;
  for (int k = 0; k < 4; ++k) cmd.i[k] = read_guest<s32>(cpu.x[3] + 4 * k);
  record(cpu.x[0], cmd);
}

void SetDepthRanges(CPU& cpu) {
  if (!first_of_array(cpu, "SetDepthRanges", 8)) return;
  Cmd cmd;
  cmd.op = Cmd::DepthRange;
  cmd.f[0] = read_guest<float>(cpu.x[3]);
  cmd.f[1] = read_guest<float>(cpu.x[3] + 4);
  record(cpu.x[0], cmd);
}

void SetRasterizerDiscard(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::RasterizerDiscard;
  // Only the low bit of x1 counts, so any odd value turns discard on.
  cmd.n = cpu.x[1] & 1;
  record(cpu.x[0], cmd);
}

void SetRenderEnable(CPU& cpu) {
  // One counter per value. Each counter logs its first call and every 5000th.
  static std::atomic<u64> counts[2];
  u32 value = cpu.x[1] & 1;
  Cmd cmd;
  cmd.op = Cmd::RenderEnable;
  cmd.n = value;
  record(cpu.x[0], cmd);
  u64 count = counts[value].fetch_add(1) + 1;
  if (count == 1 || count % 5000 == 0)
    log("nvn: SetRenderEnable(%u) x%llu", value, static_cast<unsigned long long>(count));
}

// The condition is not evaluated: rendering stays enabled.
void SetRenderEnableConditional(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::RenderEnable;
  cmd.n = 1;
  record(cpu.x[0], cmd);
}

void DispatchCompute(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::Dispatch;
  // The group counts in x1 to x3 are truncated to s32 without a range check.
  for (int k = 0; k < 3; ++k) cmd.i[k] = static_cast<s32>(cpu.x[1 + k]);
  record(cpu.x[0], cmd);
}

void DispatchComputeIndirect(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::Dispatch;
  // A value of 1 in n marks the indirect form; x1 is recorded without being read.
  cmd.n = 1;
  cmd.a[0] = cpu.x[1];
  record(cpu.x[0], cmd);
}

// Entry points that call guest_array are registered Touches::guest: on a thread holding no
// MemoryUse, guest_array refuses every non-empty array. Entry points that only use registers are
// registered Touches::host.
HleRegistrar g_image("nvnCommandBufferBindImage", entry_point<BindImage, Touches::host>);
HleRegistrar g_images("nvnCommandBufferBindImages", entry_point<BindHandles<Cmd::Image>, Touches::guest>);
HleRegistrar g_textures("nvnCommandBufferBindTextures", entry_point<BindHandles<Cmd::Texture>, Touches::guest>);
HleRegistrar g_uniforms("nvnCommandBufferBindUniformBuffers", entry_point<BindRanges<Cmd::UniformBuffer>, Touches::guest>);
HleRegistrar g_storages("nvnCommandBufferBindStorageBuffers", entry_point<BindRanges<Cmd::StorageBuffer>, Touches::guest>);
HleRegistrar g_vertices("nvnCommandBufferBindVertexBuffers", entry_point<BindVertexBuffers, Touches::guest>);
HleRegistrar g_textures_deferred("nvnCommandBufferBindTexturesDeferred", entry_point<bind_deferred<0>, Touches::guest>);
HleRegistrar g_images_deferred("nvnCommandBufferBindImagesDeferred", entry_point<bind_deferred<1>, Touches::guest>);
HleRegistrar g_uniforms_deferred("nvnCommandBufferBindUniformBuffersDeferred", entry_point<bind_deferred<2>, Touches::guest>);
HleRegistrar g_storages_deferred("nvnCommandBufferBindStorageBuffersDeferred", entry_point<bind_deferred<3>, Touches::guest>);
HleRegistrar g_viewports("nvnCommandBufferSetViewports", entry_point<SetViewports, Touches::guest>);
HleRegistrar g_scissors("nvnCommandBufferSetScissors", entry_point<SetScissors, Touches::guest>);
HleRegistrar g_depth_ranges("nvnCommandBufferSetDepthRanges", entry_point<SetDepthRanges, Touches::guest>);
HleRegistrar g_discard("nvnCommandBufferSetRasterizerDiscard", entry_point<SetRasterizerDiscard, Touches::host>);
HleRegistrar g_render_enable("nvnCommandBufferSetRenderEnable", entry_point<SetRenderEnable, Touches::host>);
HleRegistrar g_render_enable_conditional("nvnCommandBufferSetRenderEnableConditional", entry_point<SetRenderEnableConditional, Touches::host>);
HleRegistrar g_dispatch("nvnCommandBufferDispatchCompute", entry_point<DispatchCompute, Touches::host>);
HleRegistrar g_dispatch_indirect("nvnCommandBufferDispatchComputeIndirect", entry_point<DispatchComputeIndirect, Touches::host>);

}  // namespace

// Copies each distinct deferred-bind array reachable from the lists into a map keyed by its guest
// address, as 8-byte words: a range array of n elements gives 2n words. For example, three uniform
// buffers give six words, or 48 bytes. The first copy of an address serves every later bind of it.
std::unordered_map<u64, std::vector<u64>> deferred_snapshot(const std::vector<std::shared_ptr<CmdList>>& lists) {
  MemoryUse use;  // the arrays stay while they are copied (the submit already holds them)
  std::unordered_map<u64, std::vector<u64>> words;
  words.max_load_factor(1.0f);
  std::vector<std::pair<std::shared_ptr<CmdList>, int>> stack;
  // A list is scanned again only when reached less deep (it may then reach further):
  // lists calling themselves many times would otherwise be walked exponentially often.
  std::unordered_map<const CmdList*, int> shallowest;
  for (const auto& list : lists) stack.emplace_back(list, 0);
  while (!stack.empty()) {
    auto [list, depth] = std::move(stack.back());
    stack.pop_back();
    if (!list) continue;
    // For example, a list first reached at depth 3 and later at depth 1 is scanned again: from
    // depth 1 its calls can be followed seven levels further instead of five.
    auto [seen, fresh] = shallowest.emplace(list.get(), depth);
    if (!fresh) {
      if (seen->second <= depth) continue;
      seen->second = depth;
    }
    for (const Cmd& c : list->commands) {
      // Arrays of more than kMaxSnapshotElements elements, or whose address has already been
      // copied, are skipped here.
      if (c.op == Cmd::DeferredBind && c.n <= kMaxSnapshotElements && !words.count(c.a[0])) {
        u64 count = c.mask >= 2 ? 2ull * c.n : c.n;
        // The guest may have released the array since it was recorded.
        if (!guest_array("a deferred bind at submit", c.a[0], count, 8)) continue;
        std::vector<u64> copy(count);
        if (count) std::memcpy(copy.data(), reinterpret_cast<const void*>(c.a[0]), count * 8);
        words.emplace(c.a[0], std::move(copy));
      } else if (c.op == Cmd::CallCommands && depth < kMaxCallDepth) {
        // command_list may give a null list, which the pop loop skips.
        stack.emplace_back(command_list(c.a[0]), depth + 1);
      }
    }
  }
  return words;
}

}  // namespace nx::nvn
