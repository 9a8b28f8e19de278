#include "nvn/replay/nvn_draw.h"

namespace nx::nvn {

// Nothing is drawn yet: no pass is ever open and no range is written.
void draw_begin_submit() {}
void draw_end_rendering(VkCommandBuffer, u32) {}
void pass_end_only(u32) {}
std::vector<WriteBack> draw_take_write_backs() { return {}; }
void draw_end_submit(bool) {}
u64 draw_take_dump_request() { return 0; }

}  // namespace nx::nvn
