// The synthetic game's draw scene recorded again through plain Vulkan, with the same
// SPIR-V, vertices, uniforms and states: the picture the replay must give. It runs on
// the replay's device and queue; every object is its own.
#pragma once
#include <memory>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::test {

class ReferenceScene {
 public:
  // `placeholder` is the colour the unresolved texture samples as.
  explicit ReferenceScene(const float placeholder[4]);
  ~ReferenceScene();
  ReferenceScene(const ReferenceScene&) = delete;
  ReferenceScene& operator=(const ReferenceScene&) = delete;
  bool ok() const { return ok_; }

  // Records the clears and `repeat` rounds of the scene's draws into the target. With
  // `sets_per_draw` every draw allocates and writes its descriptor sets from a pool
  // that is reset first; otherwise the sets made up front are bound.
  void record(VkCommandBuffer cb, u32 repeat = 1, bool sets_per_draw = false);
  // Records once, submits, waits and reads the target back (RGBA8 texels, row by row).
  std::vector<u32> draw();

 private:
  struct Objects;
  std::unique_ptr<Objects> o_;
  bool ok_ = false;
  float placeholder_colour_[4] = {};
};

}  // namespace nx::test
