// Descriptor sets of draws and dispatches and the support blocks they read.
#pragma once
#include <vector>

#include "nvn/replay/nvn_written.h"

namespace nx::nvn::replay {

void sets_begin_submit();
// The write-backs kept apart from the compute-written ranges, moved out.
std::vector<WriteBack> separate_write_backs();
void sets_log();

}  // namespace nx::nvn::replay
