// The start-up shader catalog warm-up.
#pragma once

namespace nx::nvn {

// Once per process, at the first submission or present that finds the device ready.
void prepare_shader_catalog();

}  // namespace nx::nvn
