// NX_TRACE_PASSES: one line per render-pass begin, end and clear from a draw number on.
#include <cstdlib>
#include <optional>
#include <string>

#include "nvn/diag/trace_read.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_replay.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn::replay {

namespace {
// The most lines logged over the whole run.
constexpr u32 kPassLines = 4000;
}

// The variable's value is the first draw number traced; a and b are printed in hex as passed, and
// only colour target 0 is described.
void trace_pass(const char* event, const Targets& targets, u32 a, u32 b) {
  static const std::optional<std::string> env = plat::env("NX_TRACE_PASSES");
  static const u64 from = env ? std::strtoull(env->c_str(), nullptr, 10) : 0;
  static u32 n = 0;
  if (!env || draw_number() < from) return;
  if (n >= kPassLines) return;
  n += 1;
  const u64 colour = targets.color_count ? targets.colors[0] : 0;
  const Texture* t = colour ? get<Texture>(colour) : nullptr;
  log("pass: %s %x %x after draw %llu: %u colours, 0 = %llx (%ux%u f%x L%u l%u view f%x) depth %llx", event, a, b,
      (unsigned long long)draw_number(), targets.color_count, (unsigned long long)colour, t ? t->width : 0,
      t ? t->height : 0, t ? t->format : 0, targets.level(0), targets.layer(0), targets.view_format(0),
      (unsigned long long)targets.depth);
}

}  // namespace nx::nvn::replay
