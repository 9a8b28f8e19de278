#include "nvn/nvn_debug.h"

#include <cstdlib>

#include "platform/os/plat.h"

namespace nx::nvn {

bool debug_snapshots_pending() { return false; }
void debug_snapshots_write() {}
void debug_snapshots_drop() {}
bool debug_snap_wanted(u64) { return false; }
void debug_snapshot(VkCommandBuffer, GpuImage&, u64) {}

namespace replay {
bool snap_follow(const Targets&, const ShaderInfo*, const ShaderInfo*, const std::vector<u64>&) { return false; }
}  // namespace replay

}  // namespace nx::nvn
