#include <atomic>

#include "nvn/front/nvn_program.h"

namespace nx::nvn {

u64 next_shader_uid() {
  static std::atomic<u64> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace nx::nvn
