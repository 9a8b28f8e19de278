// Pipeline keys of draws: the mirrored state blocks byte for byte, the attachment
// formats of the open pass, and the switches that change keys.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_draw_key.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/resources/nvn_pipeline.h"
#include "tests/replay/pass_fixture.h"

namespace nx::test {
namespace {

using nvn::PipelineKey;
using nvn::replay::g_state;

constexpr u32 kRgba16f = 41, kR11G11B10 = 63;

// A state mirror with every block holding distinct bytes.
void fill_state(u32 attribs, u32 streams) {
  g_state = {};
  for (u32 i = 0; i < attribs; ++i) g_state.attribs.push_back({i + 1, 4 * i, i % 3});
  for (u32 i = 0; i < streams; ++i) g_state.streams.push_back({16 + i, i & 1});
  for (u32 i = 0; i < 8; ++i) g_state.blend[i] = {i, 2, 3, 4, 5, 1, 1};
  g_state.color.blend_enable[0] = 1;
  g_state.color.alpha_test = 7;
  g_state.color.logic_op = 3;
  std::memset(g_state.channel_mask, 0x0B, 8);
  g_state.depth_stencil = {1, 1, 1, 0, 4, 5, 6, 1, 2, 1, 2, 1, 2};
  g_state.polygon = {2, 1, 2, 4};
  g_state.depth_clamp = 1;
  g_state.alpha_to_coverage = 1;
}

PipelineKey key_for(const nvn::ShaderInfo* fs, const nvn::Targets& targets) {
  static nvn::ShaderInfo vs;
  PipelineKey key;
  std::memset(static_cast<void*>(&key), 0xCD, sizeof key);  // every byte not filled must come out zero
  nvn::build_draw_key(key, &vs, fs, 5, targets);
  return key;
}

TEST(DrawKey, MirroredBlocksFillTheKeyAndListsAreCutAt16) {
  fill_state(20, 18);
  nvn::ShaderInfo fs;
  fs.key = "00112233445566aa";
  const PipelineKey key = key_for(&fs, nvn::Targets{});
  EXPECT_EQ(key.fs, &fs);
  EXPECT_EQ(key.topology, 5u);
  EXPECT_EQ(key.attrib_count, 16u);
  EXPECT_EQ(key.stream_count, 16u);
  EXPECT_EQ(std::memcmp(key.attribs, g_state.attribs.data(), sizeof key.attribs), 0);
  EXPECT_EQ(std::memcmp(key.streams, g_state.streams.data(), sizeof key.streams), 0);
  EXPECT_EQ(std::memcmp(key.blend, g_state.blend, sizeof key.blend), 0);
  EXPECT_EQ(std::memcmp(&key.color, &g_state.color, sizeof key.color), 0);
  EXPECT_EQ(std::memcmp(key.channel_mask, g_state.channel_mask, 8), 0);
  EXPECT_EQ(std::memcmp(&key.depth_stencil, &g_state.depth_stencil, sizeof key.depth_stencil), 0);
  EXPECT_EQ(std::memcmp(&key.polygon, &g_state.polygon, sizeof key.polygon), 0);
  EXPECT_EQ(key.depth_clamp, 1u);
  EXPECT_EQ(key.alpha_to_coverage, 1u);
  // No pass, no targets: no attachments, and nothing else set.
  PipelineKey zero{};
  EXPECT_EQ(std::memcmp(key.color_formats, zero.color_formats, 8 * 4 + 4 + 4), 0);
  EXPECT_EQ(key.ufloat_mask, 0u);
  EXPECT_EQ(key.x_scale, 0.0f);
  EXPECT_EQ(key.x_offset, 0.0f);

  // A blend state of a target the draw never writes still changes the key.
  g_state.blend[7].dst_alpha = 9;
  const PipelineKey other = key_for(&fs, nvn::Targets{});
  EXPECT_NE(std::memcmp(&key, &other, sizeof key), 0);

  fill_state(3, 2);
  const PipelineKey few = key_for(nullptr, nvn::Targets{});
  EXPECT_EQ(few.attrib_count, 3u);
  EXPECT_EQ(few.stream_count, 2u);
  EXPECT_EQ(few.attribs[3].format, 0u);
  EXPECT_EQ(few.streams[2].stride, 0u);
}

// Runs with NX_FREE_FS=<key>-d: that shader's pipelines test no depth; culling stays.
TEST(FreeFs, DepthLetterClearsTheDepthTestOfThatShaderOnly) {
  fill_state(1, 1);
  nvn::ShaderInfo freed, other;
  freed.key = "0123456789abcdef";
  other.key = "0123456789abcdee";
  const PipelineKey a = key_for(&freed, nvn::Targets{});
  EXPECT_EQ(a.depth_stencil.depth_test, 0);
  EXPECT_EQ(a.depth_stencil.depth_write, 1) << "only the test is freed";
  EXPECT_EQ(a.polygon.cull_face, 2u);
  EXPECT_EQ(key_for(&other, nvn::Targets{}).depth_stencil.depth_test, 1);
  EXPECT_EQ(key_for(nullptr, nvn::Targets{}).depth_stencil.depth_test, 1);
}

// Runs with NX_FREE_FS=<key>dc: position 16 is the separator, whatever it holds.
TEST(FreeFs, CullLetterClearsCullingAndTheSeparatorIsNoLetter) {
  fill_state(1, 1);
  nvn::ShaderInfo freed;
  freed.key = "0123456789abcdef";
  const PipelineKey a = key_for(&freed, nvn::Targets{});
  EXPECT_EQ(a.polygon.cull_face, 0u);
  EXPECT_EQ(a.polygon.front_face, 1u);
  EXPECT_EQ(a.depth_stencil.depth_test, 1);
}

// Runs with NX_SHADOW_COORD_DEBUG=1: the debug view's shader draws unblended into every
// channel; other shaders keep their state.
TEST(ShadowCoordDebug, TheViewedShaderDrawsUnblendedIntoEveryChannel) {
  fill_state(1, 1);
  nvn::ShaderInfo viewed, other;
  viewed.key = "5e0b3a9d71c28f46";
  other.key = "5e0b3a9d71c28f47";
  const PipelineKey a = key_for(&viewed, nvn::Targets{});
  EXPECT_EQ(a.color.blend_enable[0], 0);
  EXPECT_EQ(a.channel_mask[3], 0x0F);
  EXPECT_EQ(a.alpha_to_coverage, 0u);
  EXPECT_EQ(a.color.alpha_test, 7u) << "only blending, masks and coverage change";
  const PipelineKey b = key_for(&other, nvn::Targets{});
  EXPECT_EQ(b.color.blend_enable[0], 1);
  EXPECT_EQ(b.channel_mask[3], 0x0B);
  EXPECT_EQ(b.alpha_to_coverage, 1u);
}

class DrawKeyPass : public PassTest {
 protected:
  // The key of a draw into `t` with the pass begun on them.
  PipelineKey key_in_pass(const nvn::Targets& t) {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    VkCommandBuffer cb = begin_cb();
    nvn::draw_begin_submit();
    nvn::begin_rendering(cb, t);
    const PipelineKey key = key_for(nullptr, t);
    nvn::pass_end_only(cb, nvn::kEndSubmit);
    end_cb();
    return key;
  }
  static void set_view_format(nvn::Targets& t, u32 slot, u16 format) { std::memcpy(t.views + 28 + 2 * slot, &format, 2); }
};

TEST_F(DrawKeyPass, AttachmentFormatsComeFromThePassImages) {
  fill_state(1, 1);
  nvn::Targets t{};
  t.color_count = 4;
  t.colors[0] = texture(8, 8, kRgba8, true);
  t.colors[1] = texture(8, 8, kRgba16f, true);
  set_view_format(t, 1, kR11G11B10);  // the image's own format is another
  t.colors[2] = texture(8, 8, kR11G11B10, true);
  t.depth = texture(8, 8, kDepth32, true);
  const PipelineKey key = key_in_pass(t);
  EXPECT_EQ(key.color_count, 4u);
  EXPECT_EQ(key.color_formats[0], u32(VK_FORMAT_R8G8B8A8_UNORM));
  EXPECT_EQ(key.color_formats[1], u32(image(t.colors[1]).format));
  EXPECT_EQ(key.color_formats[2], u32(image(t.colors[2]).format));
  EXPECT_EQ(key.color_formats[3], u32(nvn::unused_slot_format())) << "a slot without a texture";
  EXPECT_EQ(key.color_formats[4], 0u);
  EXPECT_EQ(key.ufloat_mask, 0b110u);
  EXPECT_EQ(key.depth_format, u32(VK_FORMAT_D32_SFLOAT));

  // A pass begun without the depth its image would have.
  nvn::Targets no_depth = t;
  no_depth.depth = 0;
  EXPECT_EQ(key_in_pass(no_depth).depth_format, 0u);
}

// Default entry (not an Intel GPU): no colour attachment; with NX_INTEL_PLACEHOLDER_COLOR=1
// one R8 placeholder.
TEST_F(DrawKeyPass, DepthOnlyPassHasThePlaceholderWhenItIsOn) {
  fill_state(1, 1);
  nvn::Targets t{};
  t.depth = texture(8, 8, kDepth32, true);
  const PipelineKey key = key_in_pass(t);
  EXPECT_EQ(key.depth_format, u32(VK_FORMAT_D32_SFLOAT));
  if (nvn::intel_placeholder_color_on()) {
    EXPECT_EQ(key.color_count, 1u);
    EXPECT_EQ(key.color_formats[0], u32(VK_FORMAT_R8_UNORM));
  } else {
    EXPECT_EQ(key.color_count, 0u);
    EXPECT_EQ(key.color_formats[0], 0u);
  }
}

}  // namespace
}  // namespace nx::test
