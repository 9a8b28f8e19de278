// NX_SNAP_FOLLOW: once its trigger file exists, follows one shader's draws on the
// colour target where it first draws, logging each and asking for its snapshot.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nvn/diag/diag_parse.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tools/diag_file.h"

namespace nx::nvn::replay {

namespace {

using ull = unsigned long long;

// Built once per run by make_state. `target` is the colour target latched at the first matching
// draw, and `left` counts the draws still to be followed on it.
struct FollowState {
  Follow request;
  int count = 48;
  std::string trigger;
  bool triggered = true;
  bool full_target = false;
  std::string skip_fs;
  bool nosnap = false;
  u64 target = 0;
  int left = 0;
};

FollowState make_state(const std::string& env) {
  FollowState s;
  s.request = parse_follow(env);
  // atoi gives 0 for text that is not a number. A count of 0 still latches a target but never
  // follows a draw.
  if (const auto v = plat::env("NX_SNAP_FOLLOW_COUNT")) s.count = std::atoi(v->c_str());
  s.trigger = plat::env("NX_SNAP_TRIGGER_FILE").value_or("");
  // With no trigger file set, following can begin at the first draw.
  s.triggered = s.trigger.empty();
  s.full_target = plat::env("NX_SNAP_FOLLOW_MAIN_TARGET").has_value();
  s.skip_fs = plat::env("NX_SNAP_FOLLOW_SKIP_FS").value_or("");
  s.nosnap = plat::env("NX_SNAP_FOLLOW_NOSNAP").has_value();
  return s;
}

bool trigger_exists(const std::string& path) { return tools::trigger_present(path, "widescreen snapshots"); }

// Each handle is resolved to its texture address. An unknown handle is logged with address 0 and
// zero size and format, and " rt" marks an image that was rendered to.
std::string texture_list(const std::vector<u64>& handles) {
  std::string out;
  for (size_t i = 0; i < handles.size(); ++i) {
    u64 address = 0;
    SamplerInfo sampler{};
    texture_for(handles[i], address, sampler, nullptr);
    const Texture* t = address ? get<Texture>(address) : nullptr;
    const GpuImage* image = t ? image_of(address) : nullptr;
    char item[96];
    std::snprintf(item, sizeof item, " t%zu=%llx(%ux%u f%x%s)", i, ull(address), t ? t->width : 0u,
                  t ? t->height : 0u, t ? t->format : 0u, image && image->rendered ? " rt" : "");
    out += item;
  }
  return out;
}

}  // namespace

namespace {
const std::string& follow_env() {
  static const std::string env = plat::env("NX_SNAP_FOLLOW").value_or("");
  return env;
}
}  // namespace

bool snap_follow_on() { return !follow_env().empty(); }

bool snap_follow(const Targets& targets, const ShaderInfo* vs, const ShaderInfo* fs,
                 const std::vector<u64>& handles) {
  const std::string& env = follow_env();
  // The state is not built until a draw with a first colour target arrives.
  if (env.empty() || !targets.color_count || !targets.colors[0]) return false;
  static FollowState s = make_state(env);
  const u64 draw = g_stats[kStatPerformed];
  const std::string& key = s.request.key;
  const bool fs_match = fs && fs->key == key;
  if (!s.triggered) {
    // The trigger file is polled only on every 500th performed draw or on a draw whose fragment
    // key matches, which keeps file checks rare.
    if ((draw % 500 == 0 || fs_match) && trigger_exists(s.trigger)) {
      s.triggered = true;
      log("widescreen snapshots: trigger received");
    }
    if (!s.triggered) return false;
  }
  // The request chooses its unit: a frame number with by_frame, otherwise the count of performed
  // draws.
  const u64 position = s.request.by_frame ? g_frame.load(std::memory_order_relaxed) : draw;
  const u64 start = s.request.by_frame ? s.request.frame_from : s.request.from;
  // A target is latched only once, since `target` is never cleared. The first draw at or after the
  // start whose fragment or vertex key matches is the one that sets it.
  if (!s.target && position >= start && (fs_match || (vs && vs->key == key))) {
    const GpuImage* image = s.full_target ? image_of(targets.colors[0]) : nullptr;
    // With NX_SNAP_FOLLOW_MAIN_TARGET set, only a 1920x1080 guest image is latched. Matches on
    // other targets are passed over until one qualifies.
    if (!s.full_target || (image && image->guest_width == 1920 && image->guest_height == 1080)) {
      s.target = targets.colors[0];
      s.left = s.count;
    }
  }
  // Draws on any other target, or after `left` reaches 0, are ignored.
  if (!s.target || s.target != targets.colors[0] || s.left <= 0) return false;
  // A draw whose fragment key appears in the skip string is neither logged nor counted against
  // `left`.
  if (!s.skip_fs.empty() && fs && s.skip_fs.find(fs->key) != std::string::npos) return false;
  s.left -= 1;
  log("follow: draw %llu vs %s fs %s%s", ull(draw), vs ? vs->key.c_str() : "-", fs ? fs->key.c_str() : "-",
      texture_list(handles).c_str());
  // True asks the caller for a snapshot. With NOSNAP set, draws are only logged.
  return !s.nosnap;
}

}  // namespace nx::nvn::replay
