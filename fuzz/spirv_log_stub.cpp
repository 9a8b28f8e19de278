// The fuzz builds link the shader code alone; log lines go nowhere.
#include "runtime/log.h"

namespace nx {
void log(const char*, ...) {}
}  // namespace nx
