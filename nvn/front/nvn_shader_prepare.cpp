#include "nvn/front/nvn_shader_prepare.h"

namespace nx::nvn {

// No pipelines are built yet, so there is nothing to warm.
void prepare_shader_catalog() {}

}  // namespace nx::nvn
