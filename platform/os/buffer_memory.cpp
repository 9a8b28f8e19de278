// Large buffers in anonymous mappings of their own, backed by huge pages where the
// system allows it (transparent huge pages on madvise or always).
#include <sys/mman.h>

#include "platform/os/plat.h"

namespace nx::plat {

void* map_buffer(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Only advice: without huge pages the buffer still works, page by page.
  madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void unmap_buffer(void* buffer, std::size_t bytes) {
  if (buffer) munmap(buffer, bytes);
}

}  // namespace nx::plat
