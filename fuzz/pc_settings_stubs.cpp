// What the settings parser and writer reach outside their own files, reduced to nothing.
#include <string>

#include "overlay/overlay.h"
#include "platform/os/library.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::overlay {
void game_interval(int) {}
void game_speed(double) {}
}  // namespace nx::overlay

namespace nx {
void log(const char*, ...) {}
}  // namespace nx

namespace nx::plat {
// The data folder is never looked up here.
std::string executable_path() { return {}; }
void log_line(const char*) {}
}  // namespace nx::plat
