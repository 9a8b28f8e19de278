#include "nvn/front/nvn_cmd.h"

namespace nx::nvn {

// No command buffer records into handles yet: every handle resolves to nothing.
std::shared_ptr<CmdList> command_list(u64) { return {}; }

}  // namespace nx::nvn
