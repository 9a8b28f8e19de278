// What boot starts of the kernel's diagnostics.
#pragma once

namespace nx {

// Starts the watchdog and the stall sampler.
void kernel_init();

}  // namespace nx
