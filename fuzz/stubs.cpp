// What the fuzzed code calls outside the IPC path, reduced to nothing.
#include <cstdlib>

#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx {
void log(const char*, ...) {}
void fatal(const char*, ...) { std::abort(); }
namespace plat {
std::uint64_t monotonic_ns() { return 0; }
}  // namespace plat
}  // namespace nx
