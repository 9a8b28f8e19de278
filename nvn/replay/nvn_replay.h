// Replay of recorded command lists into Vulkan command buffers.
#pragma once
#include <memory>

#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_cmd.h"
#include "runtime/types.h"

namespace nx::nvn {

// The render-target set a submission carries from list to list.
struct Targets {
  u64 colors[8] = {};
  u32 color_count = 0;
  u64 depth = 0;
};

// Replays one list (and the lists it calls, up to a depth) into cb.
void replay_list(VkCommandBuffer cb, Targets& targets, const CmdList& list, int depth);
// The list a CallCommands handle names during a replay; empty when none.
std::shared_ptr<CmdList> submit_command_list(u64 handle);
// Starts a submission's replay: forgets the lists the previous one called and notes the
// time the replay began.
void submit_lists_reset();
// The monotonic ns at which the current submission's replay began.
u64 submit_start_ns();

// Replays one command other than targets, clears, calls and copies.
void draw_command(VkCommandBuffer cb, const Cmd& cmd, const CmdList& list, const Targets& targets);

}  // namespace nx::nvn
