// The ultrawide decisions of one draw: which draws are interface, which get squeezed to
// the middle 16:9 of a widened target or pinned to its left edge, how their viewport and
// scissor widen, the developer test rules that move single elements, and their traces.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct Cmd;
struct GpuImage;
struct PipelineKey;
struct ShaderInfo;
struct Targets;

// What the rules decided for the draw being recorded.
struct UwDraw {
  const ShaderInfo* vs = nullptr;
  const ShaderInfo* fs = nullptr;
  const Targets* targets = nullptr;
  const GpuImage* pass_image = nullptr;
  u32 count = 0;  // indices of an indexed draw, else vertices
  bool wide = false;
  bool interface = false;
  bool anchor_left = false;
  bool settings_scissor = false;
  float x_scale = 0;  // 0: not squeezed
  float offset = 0;   // guest pixels
};
const UwDraw& uw_draw();

// The switches re-read once per presented frame.
void uw_refresh_switches();
// The draw's pass is chosen: remember the draw, and learn interface shaders from the
// passes that are not widened.
void uw_draw_pass(const Targets& targets, const GpuImage* pass_image, const ShaderInfo* vs, const ShaderInfo* fs,
                  bool indexed, const Cmd& cmd);
// Interface classification, the squeeze and the test rules; sets the key's x scale.
void uw_key_rules(PipelineKey& key);
// The key rules leave every key as the state made it (no widening, no traces); the same
// answer for the whole process.
bool uw_keys_plain();
// A guest-set viewport (already times `scale`) in a widened pass; `guest_width` before scaling.
void uw_viewport(VkViewport& viewport, float scale, float guest_width);
// A guest-set scissor's x and width (already times `scale`, rounded) in a widened pass.
void uw_scissor(s64& x, s64& width, float scale);

}  // namespace nx::nvn
