// The guest call chain of a register file, for fatal paths and hang reports.
#pragma once
#include "runtime/cpu.h"

namespace nx {

// Logs the guest call chain of cpu.
void backtrace(CPU& cpu);

}  // namespace nx
