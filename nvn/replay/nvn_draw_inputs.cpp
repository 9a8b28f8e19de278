#include "nvn/replay/nvn_draw_inputs.h"

namespace nx::nvn::replay {

// Least form until the real streams land: nothing is uploaded.
bool draw_inputs(VkCommandBuffer, const ShaderInfo*, bool, const Cmd&, DrawInputs&) { return true; }
bool draw_inputs_shared(VkCommandBuffer cb, const ShaderInfo* vs, bool indexed, const Cmd& cmd, DrawInputs& in) {
  return draw_inputs(cb, vs, indexed, cmd, in);
}
Upload zero_stream() { return {}; }
void check_vertex_ranges(const ShaderInfo*, const ShaderInfo*, bool, const Cmd&, const DrawInputs&) {}

}  // namespace nx::nvn::replay
