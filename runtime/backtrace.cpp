#include "runtime/backtrace.h"

#include "runtime/loader.h"
#include "runtime/log.h"

namespace nx {

void backtrace(CPU& cpu) { log("  at lr %s", describe(cpu.x[30]).c_str()); }

}  // namespace nx
