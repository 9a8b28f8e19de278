// Command buffers: recording into lists, the simulated command-memory accounting and
// the single-value recorders.
#include <algorithm>
#include <cstring>

#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_command_buffer.h"
#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/nvn_texture_pool.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"

namespace nx::nvn {

// Relaxed counters: records dropped for an unknown command buffer, lists ended, commands in ended
// lists, and handles passed to CallCommands.
std::atomic<u64> g_no_cb{0}, g_ends{0}, g_end_cmds{0}, g_calls{0};

// Appends under the buffer's own lock. A payload's bytes are copied into list.payloads, and the
// command keeps their index there, so a list's first payload is 0 and the next is 1.
void record(u64 command_buffer, Cmd cmd, const void* payload, u64 size) {
  CommandBuffer* cb = get<CommandBuffer>(command_buffer);
  if (!cb) {
    g_no_cb.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::lock_guard<std::mutex> hold(cb->lock);
  CmdList& list = *cb->list;
  if (payload) {
    cmd.payload = static_cast<u32>(list.payloads.size());
    const u8* bytes = static_cast<const u8*>(payload);
    list.payloads.emplace_back(bytes, bytes + size);
  }
  list.commands.push_back(cmd);
}

namespace {

bool region_old() {
  // Read once. When the variable is set at all, AddCommandMemory bases the range on the pool
  // handle itself rather than on the pool's GPU address.
  static const bool on = plat::env("NX_CMD_REGION_OLD").has_value();
  return on;
}

void CommandBufferInitialize(CPU& cpu) {
  make<CommandBuffer>(cpu.x[0]);
  cpu.x[0] = 1;
}

void CommandBufferFinalize(CPU& cpu) { destroy(cpu.x[0]); }

// Each call replaces the previous region and restarts its used count at 0, so command memory is
// tracked as one region at a time.
void AddCommandMemory(CPU& cpu) {
  u64 pool = cpu.x[1], offset = cpu.x[2], size = cpu.x[3];
  CommandBuffer* cb = get<CommandBuffer>(cpu.x[0]);
  if (!cb) return;
  u64 base = pool;
  if (!region_old())
    if (MemoryPool* p = get<MemoryPool>(pool)) base = p->gpu;
  std::lock_guard<std::mutex> hold(cb->lock);
  cb->command_size = size;
  cb->command_used = 0;
  cb->command_pool = pool;
  cb->command_base = offset + base;
}

// Control memory keeps only its size (x2), and its used count restarts at 0.
void AddControlMemory(CPU& cpu) {
  CommandBuffer* cb = get<CommandBuffer>(cpu.x[0]);
  if (!cb) return;
  std::lock_guard<std::mutex> hold(cb->lock);
  cb->control_size = cpu.x[2];
  cb->control_used = 0;
}

enum class Query { size, used, free };

// Used also counts the open list's commands at their cost and is capped below the last 64 bytes,
// so free never drops under 64 once size exceeds 64. Example: size 1024, nothing ended yet, 10
// open commands at cost 16 give used 160 and free 864.
template <bool command, Query query>
void memory_query(CPU& cpu) {
  CommandBuffer* cb = get<CommandBuffer>(cpu.x[0]);
  if (!cb) {
    cpu.x[0] = 0;
    return;
  }
  std::lock_guard<std::mutex> hold(cb->lock);
  u64 size = command ? cb->command_size : cb->control_size;
  u64 used = memory_used(size, command ? cb->command_used : cb->control_used, cb->list->commands.size(),
                         command ? kCommandCost : kControlCost);
  cpu.x[0] = query == Query::size ? size : query == Query::used ? used : size - used;
}

void BeginRecording(CPU& cpu) {
  CommandBuffer* cb = get<CommandBuffer>(cpu.x[0]);
  if (!cb) return;
  // The fresh list is made before the lock is taken. Commands still in the replaced open list are
  // gone from this buffer.
  auto fresh = std::make_shared<CmdList>();
  std::lock_guard<std::mutex> hold(cb->lock);
  cb->list = std::move(fresh);
}

void EndRecording(CPU& cpu) {
  u64 address = cpu.x[0];
  auto fresh = std::make_shared<CmdList>();
  std::shared_ptr<CmdList> list;
  u64 start = 0, end = 0, pool = 0, n = 0;
  if (CommandBuffer* cb = get<CommandBuffer>(address)) {
    std::lock_guard<std::mutex> hold(cb->lock);
    list = std::move(cb->list);
    n = list->commands.size();
    // The ended list's range starts where the previous ended list stopped.
    start = cb->command_base + cb->command_used;
    // The list's end costs one more command.
    u64 counted = n + 1 > n ? n + 1 : n;
    cb->command_used = memory_used(cb->command_size, cb->command_used, counted, kCommandCost);
    cb->control_used = memory_used(cb->control_size, cb->control_used, counted, kControlCost);
    // end is kept past start, so a region whose accounting has already reached its limit still
    // gives a one-byte range. Example: base 0x1000, used 0, 3 commands counted as 4 at cost 16
    // make used 64 and the range 0x1000 to 0x1040.
    end = std::max(cb->command_base + cb->command_used, start + 1);
    pool = cb->command_pool;
    cb->list = std::move(fresh);
  } else {
    list = std::move(fresh);
  }
  // The list is stamped with the current epoch before registering; x30, the guest caller's return
  // address, is passed along.
  list->epoch = current_epoch();
  g_ends.fetch_add(1, std::memory_order_relaxed);
  g_end_cmds.fetch_add(n, std::memory_order_relaxed);
  cpu.x[0] = register_list(std::move(list), start, end, pool, address, cpu.x[30]);
}

void CallCommands(CPU& cpu) {
  u64 address = cpu.x[0];
  u32 count = static_cast<u32>(cpu.x[1]);
  const u64* handles = reinterpret_cast<const u64*>(cpu.x[2]);
  // The whole handle array is checked before any handle is read. A null or rejected array records
  // nothing.
  if (!handles || !guest_array("CallCommands", cpu.x[2], count, 8)) return;
  // Each handle becomes its own CallCommands command, with the handle in a[0].
  for (u32 k = 0; k < count; ++k) {
    Cmd cmd;
    cmd.op = Cmd::CallCommands;
    cmd.a[0] = handles[k];
    record(address, cmd);
    trace_called_handle(handles[k], address);
  }
  g_calls.fetch_add(count, std::memory_order_relaxed);
}

// Flags a known texture as a render target; unknown handles are ignored.
void mark_render_target(u64 texture) {
  if (Texture* t = get<Texture>(texture)) t->render_target.store(1, std::memory_order_relaxed);
}

// Per target k (colour 0..7, depth 8): base level, base layer and format of its view.
struct TargetViews {
  u8 level[9];
  // Fills the byte before layer, which has to start at an even offset for the 46-byte layout
  // asserted below.
  u8 unused;
  u16 layer[9];
  u16 format[9];
};
static_assert(sizeof(TargetViews) == 46);

void SetRenderTargets(CPU& cpu) {
  u64 address = cpu.x[0];
  // At most 8 colour targets are kept. a[0..7] hold the colour textures, and a[8] holds the depth
  // texture, which is recorded even when it is 0.
  u32 count = std::min<u32>(static_cast<u32>(cpu.x[1]), 8);
  const u64* textures = reinterpret_cast<const u64*>(cpu.x[2]);
  const u64* views = reinterpret_cast<const u64*>(cpu.x[3]);
  u64 depth = cpu.x[4], depth_view = cpu.x[5];
  if ((textures && !guest_array("SetRenderTargets", cpu.x[2], count, 8)) ||
      (views && !guest_array("SetRenderTargets views", cpu.x[3], count, 8)))
    return;
  Cmd cmd;
  cmd.op = Cmd::SetRenderTargets;
  TargetViews payload{};
  // A zero view leaves that target's entries at 0 from the zeroed payload. Values are cut to the
  // field widths: level to 8 bits, layer and format to 16.
  auto fill = [&](int k, u64 view) {
    if (!view) return;
    ViewInfo info = read_view(cpu, view);
    payload.level[k] = static_cast<u8>(info.base_level);
    payload.layer[k] = static_cast<u16>(info.base_layer);
    payload.format[k] = static_cast<u16>(info.format);
  };
  cmd.n = count;
  // Without a texture array, the colour slots stay 0, but n still carries the count.
  for (u32 k = 0; k < count && textures; ++k) {
    cmd.a[k] = textures[k];
    mark_render_target(textures[k]);
  }
  if (views)
    for (u32 k = 0; k < count; ++k) fill(static_cast<int>(k), views[k]);
  cmd.a[8] = depth;
  if (depth) mark_render_target(depth);
  fill(8, depth_view);
  record(address, cmd, &payload, sizeof payload);
}

void ClearColor(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::ClearColor;
  // x1 goes to n and x3 to mask. x2 points to four floats; a null pointer leaves them zero, and a
  // rejected pointer drops the command.
  cmd.n = static_cast<u32>(cpu.x[1]);
  cmd.mask = static_cast<u32>(cpu.x[3]);
  if (cpu.x[2]) {
    if (!guest_array("ClearColor", cpu.x[2], 4, 4)) return;
    std::memcpy(cmd.f, reinterpret_cast<const void*>(cpu.x[2]), sizeof cmd.f);
  }
  record(cpu.x[0], cmd);
}

void ClearDepthStencil(CPU& cpu) {
  Cmd cmd;
  cmd.op = Cmd::ClearDepthStencil;
  // Bits 8 to 15 take the low byte of x3, and bit 0 takes the low bit of x1. Example: x1 = 1 and
  // x3 = 0xFF give 0xFF01. f[0] is the float in v0, and i[0] is the integer in x2.
  cmd.mask = ((static_cast<u32>(cpu.x[3]) & 0xFF) << 8) | (static_cast<u32>(cpu.x[1]) & 1);
  cmd.f[0] = float_arg(cpu, 0);
  cmd.i[0] = static_cast<s32>(cpu.x[2]);
  record(cpu.x[0], cmd);
}

template <Cmd::Op op>
void rectangle(CPU& cpu) {
  Cmd cmd;
  cmd.op = op;
  // x1..x4 go to i[0..3] as signed values.
  for (int k = 0; k < 4; ++k) cmd.i[k] = static_cast<s32>(cpu.x[1 + k]);
  record(cpu.x[0], cmd);
  // A viewport with a negative width or height is still recorded. Only the first 10 such calls in
  // the process are logged.
  if (op == Cmd::Viewport && (cmd.i[2] < 0 || cmd.i[3] < 0)) {
    static std::atomic<int> logged{0};
    if (logged.fetch_add(1) < 10)
      log("nvn: SetViewport with a negative size: %d %d %d %d", cmd.i[0], cmd.i[1], cmd.i[2], cmd.i[3]);
  }
}

HleRegistrar g_initialize("nvnCommandBufferInitialize", entry_point<CommandBufferInitialize, Touches::host>);
HleRegistrar g_finalize("nvnCommandBufferFinalize", entry_point<CommandBufferFinalize, Touches::host>);
HleRegistrar g_add_command("nvnCommandBufferAddCommandMemory", entry_point<AddCommandMemory, Touches::host>);
HleRegistrar g_add_control("nvnCommandBufferAddControlMemory", entry_point<AddControlMemory, Touches::host>);
HleRegistrar g_q1("nvnCommandBufferGetCommandMemorySize", entry_point<memory_query<true, Query::size>, Touches::host>);
HleRegistrar g_q2("nvnCommandBufferGetCommandMemoryUsed", entry_point<memory_query<true, Query::used>, Touches::host>);
HleRegistrar g_q3("nvnCommandBufferGetCommandMemoryFree", entry_point<memory_query<true, Query::free>, Touches::host>);
HleRegistrar g_q4("nvnCommandBufferGetControlMemorySize", entry_point<memory_query<false, Query::size>, Touches::host>);
HleRegistrar g_q5("nvnCommandBufferGetControlMemoryUsed", entry_point<memory_query<false, Query::used>, Touches::host>);
HleRegistrar g_q6("nvnCommandBufferGetControlMemoryFree", entry_point<memory_query<false, Query::free>, Touches::host>);
HleRegistrar g_begin("nvnCommandBufferBeginRecording", entry_point<BeginRecording, Touches::host>);
HleRegistrar g_end("nvnCommandBufferEndRecording", entry_point<EndRecording, Touches::host>);
// Touches::guest is given to the handlers here that read guest arrays through pointers.
HleRegistrar g_call("nvnCommandBufferCallCommands", entry_point<CallCommands, Touches::guest>);
HleRegistrar g_targets("nvnCommandBufferSetRenderTargets", entry_point<SetRenderTargets, Touches::guest>);
HleRegistrar g_clear_color("nvnCommandBufferClearColor", entry_point<ClearColor, Touches::guest>);
HleRegistrar g_clear_depth("nvnCommandBufferClearDepthStencil", entry_point<ClearDepthStencil, Touches::host>);
HleRegistrar g_viewport("nvnCommandBufferSetViewport", entry_point<rectangle<Cmd::Viewport>, Touches::host>);
HleRegistrar g_scissor("nvnCommandBufferSetScissor", entry_point<rectangle<Cmd::Scissor>, Touches::host>);

}  // namespace
}  // namespace nx::nvn
