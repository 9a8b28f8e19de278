// Whether a tool counts or names draws. Such a run must be repeatable: a draw whose
// pipeline is still being built waits for it instead of being skipped, as with
// NX_ASYNC_PIPELINES=0, so two runs of one input record the same draws.
#include <optional>
#include <string>

#include "nvn/nvn_debug.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn {

bool draws_counted() {
  static const bool counted = [] {
    auto set = [](const char* name) { return plat::env(name).has_value(); };
    auto given = [](const char* name) {
      const std::optional<std::string> v = plat::env(name);
      return v && !v->empty();
    };
    const char* tool = set("NX_FRAME_SIG")            ? "NX_FRAME_SIG"
                       : set("NX_TRACE_DRAWS")        ? "NX_TRACE_DRAWS"
                       : set("NX_ZERO_DRAWS")         ? "NX_ZERO_DRAWS"
                       : given("NX_SNAP_DRAWS")       ? "NX_SNAP_DRAWS"
                       : given("NX_INPUT_FRAMES")     ? "NX_INPUT_FRAMES"
                       : given("NX_INPUT_REPLAY")     ? "NX_INPUT_REPLAY"
                                                      : nullptr;
    if (tool) log("nvn/vk: %s counts draws: draws wait for their pipelines instead of being skipped", tool);
    return tool != nullptr;
  }();
  return counted;
}

}  // namespace nx::nvn
