/*
 * Starts the device under the recursive GPU lock, throwing with the run's log when nvn::init
 * fails.
 */
#include "tests/support/device_start.h"

#include <mutex>
#include <stdexcept>

#include "nvn/device/nvn_vk.h"
#include "tests/support/vk_validation.h"

namespace nx::test {

void start_device() {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  if (!nvn::init()) throw std::runtime_error("nvn::init() failed; the run's log:\n" + run_log());
}

}  // namespace nx::test
