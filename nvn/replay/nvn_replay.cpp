#include "nvn/replay/nvn_replay.h"

namespace nx::nvn {

// Nothing replays yet: the lists are taken over and record no Vulkan command.
void replay_list(VkCommandBuffer, Targets&, const CmdList&, int) {}

std::shared_ptr<CmdList> submit_command_list(u64 handle) { return command_list(handle); }

}  // namespace nx::nvn
