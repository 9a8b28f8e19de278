#include <cstdlib>
#include <string>

#include "nvn/front/nvn_raster_state.h"
#include "nvn/front/nvn_state_records.h"
#include "platform/os/plat.h"

namespace nx::nvn {

float equal_slack_units() {
  static const float slack = std::strtof(plat::env("NX_EQUAL_SLACK").value_or("0").c_str(), nullptr);
  return slack;
}

bool equal_slack_pass(const DepthStencilInfo& state) {
  // Asked for every draw that tests depth: the switches, read once, only past the writes.
  if (state.depth_write) return false;
  static const bool on = equal_slack_units() != 0.0f;
  static const bool greater = plat::env("NX_GREATER_SLACK").value_or("") == "1";
  if (!on) return false;
  return state.depth_func == 3 || (state.depth_func == 5 && greater);
}

}  // namespace nx::nvn
