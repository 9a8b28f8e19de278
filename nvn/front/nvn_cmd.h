// Recorded NVN commands: fixed-size records in lists, one list per recording of a
// command buffer, with payload bytes kept beside them.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

struct Cmd {
  enum Op : u8 {
    SetRenderTargets = 0,
    ClearColor = 1,
    ClearDepthStencil = 2,
    Viewport = 3,
    Scissor = 4,
    CallCommands = 5,
    DepthRange = 6,
    BindProgram = 7,
    UniformBuffer = 8,
    StorageBuffer = 9,
    Texture = 10,
    VertexBuffer = 11,
    VertexAttribState = 12,
    VertexStreamState = 13,
    Blend = 14,
    ColorState = 15,
    ChannelMask = 16,
    DepthStencil = 17,
    Polygon = 18,
    BlendColor = 19,
    UpdateUniformBuffer = 20,
    TexturePool = 21,
    SamplerPool = 22,
    DrawArrays = 23,
    DrawElements = 24,
    ReportCounter = 25,
    RasterizerDiscard = 26,
    RenderEnable = 27,
    CopyTextureToTexture = 28,
    Image = 29,
    Dispatch = 30,
    StencilRef = 31,
    StencilMask = 32,
    StencilValueMask = 33,
    PolygonOffsetClamp = 34,
    DepthBounds = 35,
    DepthClamp = 36,
    DeferredBind = 37,
    Multisample = 38,
  };
  u8 op = 0;
  u32 n = 0;
  u32 mask = 0;
  u64 a[9] = {};
  float f[4] = {};
  s32 i[4] = {};
  u32 payload = 0;
};
static_assert(sizeof(Cmd) == 128 && std::is_trivially_copyable_v<Cmd>);

inline constexpr u8 kOpCallCommands = Cmd::CallCommands;
inline constexpr u8 kOpDispatch = Cmd::Dispatch;

// The payload index of a command that has no payload bytes at all.
constexpr u32 kNoPayload = 0xFFFFFFFF;

struct CmdList {
  std::vector<Cmd> commands;
  std::vector<std::vector<u8>> payloads;
  u64 handle = 0;
  u64 epoch = 0;
  u32 skinned_binds = 0;
  // Filled and read by the submission planner.
  s64 scanned_count = -1;
  u32 dispatch_count = 0;
  std::vector<u64> called_handles;
};

// Appends cmd to the command buffer's open list; a non-null payload is copied beside it.
void record(u64 command_buffer, Cmd cmd, const void* payload = nullptr, u64 size = 0);

// The list of a live command handle, null when unknown or dropped.
std::shared_ptr<CmdList> command_list(u64 handle);
// Why a handle is not live.
std::string explain_handle(u64 handle);
// Registers a closed list with its command-memory range; answers its new handle.
u64 register_list(std::shared_ptr<CmdList> list, u64 start, u64 end, u64 pool, u64 command_buffer,
                  u64 return_address);

// NX_TRACE_SKINLISTS is set.
bool skin_lists_on();
void skin_list_replayed(const CmdList& list, int depth);

// Recording counters.
extern std::atomic<u64> g_no_cb, g_ends, g_end_cmds, g_calls;

// Drop counters, read under the table lock.
struct HandleStats {
  u64 live = 0, queued = 0, overlap_drops = 0, pool_drops = 0, aged = 0, aged_called = 0,
      cross_pool_drops = 0;
};
HandleStats handle_stats();

}  // namespace nx::nvn
