// Stand-in for the hang diagnostics' start, for builds without them; weak, so the
// real definition replaces it at link time.
#include "runtime/boot_kernel.h"

namespace nx {

__attribute__((weak)) void kernel_init() {}

}  // namespace nx
