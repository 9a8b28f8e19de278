#include "nvn/device/nvn_present.h"

#include <mutex>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_pacing.h"

namespace nx::nvn {

// No swapchain yet: every present is headless, so it only paces.
void gpu_present(u64, const s32*) {
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  drain_objects();
  pace_present_now();
}

}  // namespace nx::nvn
