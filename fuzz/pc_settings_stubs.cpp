// What the settings parser and writer reach outside their own files, reduced to nothing.
#include "overlay/overlay.h"
#include "runtime/log.h"

namespace nx::overlay {
void game_interval(int) {}
void game_speed(double) {}
}  // namespace nx::overlay

namespace nx {
void log(const char*, ...) {}
}  // namespace nx
