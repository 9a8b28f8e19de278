// Shared memory objects: a kernel block until the guest maps it.
#include "runtime/kernel.h"
#include "runtime/memory.h"

namespace nx {

std::shared_ptr<KSharedMemory> make_shared_memory(const std::string& name, u64 size) {
  auto m = std::make_shared<KSharedMemory>();
  m->name = name;
  m->size = size;
  m->backing = kernel_alloc(size, 4096);
  return m;
}

}  // namespace nx
