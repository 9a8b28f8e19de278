#include "nvn/nvn_debug.h"

#include <cstdlib>

#include "platform/os/plat.h"

namespace nx::nvn {

}  // namespace replay

}  // namespace nx::nvn
