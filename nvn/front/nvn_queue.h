// Queue submission and syncs: submits become jobs that replay the submitted lists; syncs
// and queue finishes wait for them.
#pragma once
#include <atomic>

#include "nvn/front/nvn_object.h"
#include "runtime/types.h"

namespace nx::nvn {

// A guest NVN sync: armed by a queue fence, disarmed when a window texture is acquired.
class Sync : public Object {
 public:
  std::atomic<u64> serial{0};  // GPU serial to wait for (0 = none)
  std::atomic<u64> job{0};     // worker job id of the fence's job (0 = none)
  std::atomic<u64> submit{0};  // submits issued before the fence
};

// Presents so far (advanced by QueuePresentTexture).
extern std::atomic<u64> g_presents;

}  // namespace nx::nvn
