// Texture-to-texture copies: recorded as one command with a 100-byte payload and
// replayed as one image copy or blit between the textures' Vulkan images.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_views.h"
#include "runtime/types.h"

namespace nx::nvn {

struct CopyRegion {
  s32 x = 0, y = 0, z = 0, width = 0, height = 0, depth = 0;
};

// The recorded payload, little-endian as laid out here.
struct CopyPayload {
  ViewInfo src_view;
  ViewInfo dst_view;
  CopyRegion src;
  CopyRegion dst;
  u32 flags = 0;
};
static_assert(sizeof(CopyPayload) == 100);

// Copy flag bits.
constexpr u32 kCopyLinear = 1u << 0, kCopyMirrorX = 1u << 2, kCopyMirrorY = 1u << 3, kCopyBlitMask = 7u << 2;

// Replays one CopyTextureToTexture command into cb. Inside the submit job only.
void replay_copy(VkCommandBuffer cb, const Cmd& cmd, const CmdList& list);

// Copies within one image, and how many of them overlapped and were dropped.
u64 same_image_copies();
u64 same_image_overlaps();

}  // namespace nx::nvn
