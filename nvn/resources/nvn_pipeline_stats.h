// Decode and pipeline-creation statistics of the GPU back end.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// One ASTC texture was decoded (CPU or GPU) in ns nanoseconds.
void note_astc_decoded(u64 ns);
// Textures and nanoseconds noted so far.
u64 astc_decoded_count();
u64 astc_decoded_ns();

}  // namespace nx::nvn
