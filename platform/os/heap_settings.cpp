// The C library's heap settings for threads that allocate heavily side by side.
#include <malloc.h>

#include "platform/os/plat.h"

namespace nx::plat {

void settle_heaps() {
  static const bool settled = [] {
    // Each thread's heap is widened page by page as it grows, one mprotect apiece, and
    // every mprotect holds the address-space lock against every other thread's page
    // faults and mprotects: compile threads of the CPU Vulkan driver spent most of their
    // time there. A 64 MiB top pad maps a thread heap's whole span read-write at once.
    // Setting a pad stops the library raising its large-block and trim thresholds as
    // large blocks are freed, so they are set to the highest values it raises them to.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    return true;
  }();
  (void)settled;
}

}  // namespace nx::plat
