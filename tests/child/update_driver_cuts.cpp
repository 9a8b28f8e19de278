// The few places where the platform's exit, crash report and log reach into the game's
// runtime, as the updater's test launcher has them: a launcher runs no game, so it has
// no pipeline cache, draw trace, guest state or frame counters to write. Defined here,
// they keep the game's objects (and the graphics, window and sound libraries they bring)
// out of the launcher, which the kill test starts a thousand times and whose copies each
// install downloads, unpacks and checks.
#include <atomic>
#include <cstdint>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_trace.h"
#include "nvn/frame_timing.h"
#include "runtime/crash_dump.h"

namespace nx {
void crash_dump_guest() {}
}  // namespace nx

namespace nx::nvn {
void flush_pipeline_cache() {}
void write_trace_summary() {}
}  // namespace nx::nvn

namespace nx::ft {
std::atomic<std::uint64_t> g_counter[11];
}  // namespace nx::ft
