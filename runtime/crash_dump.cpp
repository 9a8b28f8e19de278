#include "runtime/crash_dump.h"

namespace nx {

void crash_dump_guest() {}

}  // namespace nx
