#include "nvn/replay/nvn_draw.h"

#include "nvn/replay/nvn_replay_state.h"

namespace nx::nvn {

// Nothing is drawn yet: no pass is ever open and no range is written.
void draw_begin_submit() {}
void draw_end_rendering(VkCommandBuffer, u32) {}
void pass_end_only(u32) {}
std::vector<WriteBack> draw_take_write_backs() { return {}; }
void draw_end_submit(bool) {}
u64 draw_take_dump_request() { return 0; }
// Draws are counted, not recorded: no pipeline is bound from the replay state yet.
void draw_call(VkCommandBuffer, const Targets&, u32, bool, const Cmd&) { replay::g_stats[replay::kStatDraws] += 1; }
void dispatch_call(VkCommandBuffer, const Cmd&) {}

}  // namespace nx::nvn
