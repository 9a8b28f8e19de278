// The synthetic game's draw scene recorded again through plain Vulkan, with the same
// SPIR-V, vertices, uniforms and states: the picture the replay must give. It runs on
// the replay's device and queue; every object is its own.
#pragma once
#include <memory>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::test {

// What the reference draws: the draw scene alone, or the full scene (the draw scene,
// then the four-colour quad and the triangle whose vertices a compute dispatch wrote),
// or the full scene as it shows with compute kept apart (no triangle).
enum class ReferenceContent { kDrawScene, kFullScene, kFullSceneWithoutTriangle };

class ReferenceScene {
 public:
  // `placeholder` is the colour the unresolved texture samples as.
  explicit ReferenceScene(const float placeholder[4], ReferenceContent content = ReferenceContent::kDrawScene);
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
  ReferenceContent content_;
};

// Texels of `frame` that differ from the reference: exact wherever the reference's 3 x 3
// neighbourhood is one colour; elsewhere (edges) the frame's texel must be one of that
// neighbourhood's colours. Both are kSize x kSize; a size mismatch counts all.
u32 edge_mismatches(const std::vector<u32>& frame, const std::vector<u32>& reference);

}  // namespace nx::test
