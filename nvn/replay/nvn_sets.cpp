#include "nvn/replay/nvn_sets.h"

namespace nx::nvn::replay {

// Least form until the set builder lands: nothing is built or bound.
bool draw_slow(u32) { return false; }
void build_sets(VkCommandBuffer, const std::vector<const ShaderInfo*>&, const ProgramLayout&, float) {}
bool bind_sets(VkCommandBuffer, VkPipelineBindPoint, const ProgramLayout&) { return true; }
void sets_begin_submit() {}
std::vector<WriteBack> separate_write_backs() { return {}; }
void sets_log() {}

}  // namespace nx::nvn::replay
