#include "nvn/nvn_debug.h"

#include <cstdlib>

#include "platform/os/plat.h"

namespace nx::nvn {

// NX_GPU_PROFILE=1; the profile itself records nothing yet.
bool gpu_profile_on() {
  static const bool on = [] {
    auto v = plat::env("NX_GPU_PROFILE");
    return v && std::atoi(v->c_str()) == 1;
  }();
  return on;
}
void gpu_profile_begin(VkCommandBuffer) {}
void gpu_profile_mark(VkCommandBuffer, const char*) {}
void gpu_profile_collect() {}

bool zero_draws_on() {
  static const bool on = plat::env("NX_ZERO_DRAWS").has_value();
  return on;
}
void zero_draws_begin_submit(VkCommandBuffer) {}
void zero_draws_collect() {}
bool debug_snapshots_pending() { return false; }
void debug_dump_requested(u64) {}
void debug_dump_textures(u64) {}
void gpu_profile_log(u64) {}
void zero_draws_log() {}
void frame_sig_flush(u64) {}
void debug_snapshots_write() {}
bool debug_snap_wanted(u64) { return false; }
void debug_snapshot(VkCommandBuffer, GpuImage&, u64) {}
void debug_dump_add(u64) {}
bool zero_draws_begin(VkCommandBuffer, const char*) { return false; }
void zero_draws_end(VkCommandBuffer) {}

namespace replay {
void trace_nan_write_back(const u8*, const u8*, u64) {}
void trace_pass(const char*, const Targets&, u32, u32) {}
bool snap_follow(const Targets&, const ShaderInfo*, const ShaderInfo*, const std::vector<u64>&) { return false; }
void trace_draw(const Targets&, u32, bool, const Cmd&, const ShaderInfo*, const ShaderInfo*,
                const std::vector<const ShaderInfo*>&, const std::vector<const DescriptorBinding*>&,
                const std::vector<u64>&) {}
void trace_skin(bool, const Cmd&, const ShaderInfo*, const ShaderInfo*) {}
bool debug_shader_overrides(const std::vector<const ShaderInfo*>*&, const ShaderInfo*&,
                            std::vector<const ShaderInfo*>&) {
  return true;
}
void trace_compute_once(const ShaderInfo*, u32, u32, u32) {}
void trace_nan_dispatch(const ShaderInfo*) {}
}  // namespace replay

}  // namespace nx::nvn
