#include "nvn/nvn_debug.h"

#include <cstdlib>

#include "platform/os/plat.h"

namespace nx::nvn {

bool debug_snapshots_pending() { return false; }
void debug_dump_requested(u64) {}
void debug_dump_textures(u64) {}
void debug_snapshots_write() {}
void debug_snapshots_drop() {}
bool debug_snap_wanted(u64) { return false; }
void debug_snapshot(VkCommandBuffer, GpuImage&, u64) {}
void debug_dump_add(u64) {}

namespace replay {
bool snap_follow(const Targets&, const ShaderInfo*, const ShaderInfo*, const std::vector<u64>&) { return false; }
}  // namespace replay

}  // namespace nx::nvn
