// Draws for the ultrawide and diagnostics tests: textures with NVN flags (widened as the
// front end would widen them), one draw per submission sampling a chosen texture, and
// what each recorded draw was given: viewport, scissor and the ultrawide x scale.
#pragma once
#include <array>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "tests/replay/pass_fixture.h"

namespace nx::test {

struct Drawn {
  VkViewport viewport;
  VkRect2D scissor;
  float x_scale;
  bool anchor_left;
};

size_t count_of(const std::string& text, const std::string& what);

// A program of fixed stage code (keys that do not change with the compiler): the
// vertex and fragment stages of the ultrawide tests, code made from `seed`. The stages
// of a kind: vertices off screen or over the whole target, sampling slot 0 or green.
enum ProgramKind : u32 { kOffScreen, kCoverSample, kCoverGreen };
u64 keyed_program(u32 seed, u32 kind = kOffScreen);
// The key of a program's last stage of kind `stage`.
std::string stage_key(u64 program, u32 stage);

class UwFixture : public PassTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A 2D RGBA8 texture with these flags, cleared once so it can be sampled.
  u64 uw_texture(u32 width, u32 height, u32 flags, bool target, u64 address = 0);
  // One submission: targets, then a draw of `count` vertices sampling `source`.
  void draw_with(u64 program, u64 target, u64 source, bool depth_test, s32 count, std::array<s32, 4> viewport,
                 std::array<s32, 4> scissor);

  // One submission: targets, then these commands, with `source` at texture slot 0.
  void submit_draws(u64 target, u64 source, std::vector<nvn::Cmd> cmds);
  static nvn::Cmd draw_of(s32 count);

  std::vector<Drawn> drawn_;
  u64 textures_ = 0, samplers_ = 0;
};

}  // namespace nx::test
