// Render targets made by the tests, submissions of recorded lists through the real
// submit path, and read-back of colour, depth and stencil texels.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "nvn/front/nvn_cmd.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/resources/gpu_image.h"
#include "runtime/types.h"
#include "tests/support/vk_validation.h"

namespace nx::test {

// NVN formats the tests render to.
constexpr u32 kRgba8 = 37, kR32Uint = 11, kDepth32 = 51, kDepth32Stencil8 = 53;

class PassTest : public ::testing::Test {
 public:
  // A command buffer of its own outside any submission, and its queueing with a wait
  // (either submission mode). Caller holds the GPU lock.
  static VkCommandBuffer begin_cb();
  static void end_cb();

 protected:
  void SetUp() override;
  void TearDown() override;

  // A 2D texture at a fresh handle with its image; `target` marks it a render target.
  u64 texture(u32 width, u32 height, u32 format = kRgba8, bool target = false, u32 nvn_target = 1);
  // The same at a handle of the caller's, with the texture's flags; widened as texture
  // initialisation decides.
  u64 texture_at(u64 handle, u32 width, u32 height, u32 format, u32 flags, bool target, u32 nvn_target);
  nvn::GpuImage& image(u64 handle);
  // Texels of level 0 layer 0 as 32-bit words (colour, or the depth aspect's floats).
  std::vector<u32> read(u64 handle);
  std::vector<u8> read_stencil(u64 handle);

  // One submission of these lists through gpu_submit.
  void submit(std::vector<std::shared_ptr<nvn::CmdList>> lists);

  // Commands.
  static nvn::Cmd set_targets(std::vector<u64> colours, u64 depth);
  static nvn::Cmd clear_colour(u32 slot, const float rgba[4], u32 mask = 0xf);
  static nvn::Cmd clear_colour_words(u32 slot, const u32 words[4], u32 mask = 0xf);
  static nvn::Cmd clear_depth(float depth, u32 mask, u32 stencil = 0);
  static nvn::Cmd draw();
  static nvn::Cmd scissor(s32 x, s32 y, s32 w, s32 h);
  static nvn::Cmd viewport(s32 x, s32 y, s32 w, s32 h);
  static nvn::Cmd bind(u64 program);
  static std::shared_ptr<nvn::CmdList> list(std::vector<nvn::Cmd> cmds);

  // The eight clear counters as logged now: deferred, passes with draws, alone, as
  // transfer clears, scissored, scissored outside the pass, masked, mask fallbacks.
  struct ClearCounts {
    u64 deferred, as_load, alone, transfer, scissored, scissor_lost, masked, mask_fallback;
  };
  static ClearCounts clear_counts();

  std::vector<u64> handles_;
};

inline u32 rgba8(u8 r, u8 g, u8 b, u8 a) { return u32(r) | u32(g) << 8 | u32(b) << 16 | u32(a) << 24; }

}  // namespace nx::test
