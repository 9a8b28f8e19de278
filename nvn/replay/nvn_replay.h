// Replay of recorded command lists into Vulkan command buffers.
#pragma once
#include <cstring>
#include <memory>
#include <type_traits>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_cmd.h"
#include "runtime/types.h"

namespace nx::nvn {

// The render-target set a submission carries from list to list: all zero until a
// SetRenderTargets. The view block is the 46-byte payload of that command: base levels
// (u8) of colours 0-7 and depth at 0-8, byte 9 unused, base layers (u16) at 10-27 and
// NVN view formats (u16, 0 = the texture's own) at 28-45.
struct Targets {
  u64 colors[8];
  u32 color_count;
  u64 depth;
  u8 views[46];

  // Attachment i: colours 0-7, 8 the depth.
  u32 level(u32 i) const { return views[i]; }
  u32 layer(u32 i) const { return u16_at(10 + 2 * i); }
  u32 view_format(u32 i) const { return u16_at(28 + 2 * i); }

 private:
  u32 u16_at(u32 at) const {
    u16 v;
    std::memcpy(&v, views + at, 2);
    return v;
  }
};
static_assert(std::is_trivially_copyable_v<Targets>);
constexpr u32 kTargetViewBytes = 46;

// Commands one submission replays at most, the lists it calls included: a list that
// calls itself k times at every depth would otherwise replay about k^8 lists while the
// GPU lock is held. Legitimate frames stay far below it.
constexpr u64 kMaxReplayedCommands = u64(1) << 22;

// Replays one list (and the lists it calls, up to a depth) into cb; once the submission
// has replayed kMaxReplayedCommands the rest of it is skipped, with a log line.
void replay_list(VkCommandBuffer cb, Targets& targets, const CmdList& list, int depth);
// The list a CallCommands handle names during a replay; empty when none.
std::shared_ptr<CmdList> submit_command_list(u64 handle);
// Forgets the lists the previous submission called.
void submit_lists_reset();
// The monotonic ns at which the current submission's replay began.
u64 submit_start_ns();

// Replays one command other than targets, clears, calls and copies.
void draw_command(VkCommandBuffer cb, const Cmd& cmd, const CmdList& list, const Targets& targets);

}  // namespace nx::nvn
