// Render passes and guest clears on Mesa's CPU device: clears become load operations of
// the next pass on their targets, or are done at once inside the pass, through a channel
// mask, or outside any pass; pending clears of left targets are flushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/replay/nvn_clears.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/resources/nvn_image.h"
#include "services/display_settings.h"
#include "tests/replay/pass_fixture.h"

namespace nx::test {
namespace {

using Passes = PassTest;

// rgba8 puts red in the low byte, so kRed reads back as 0xff0000ff.
constexpr float kRed[4] = {1, 0, 0, 1};
constexpr float kBlue[4] = {0, 0, 1, 1};
constexpr float kWhite[4] = {1, 1, 1, 1};
constexpr float kNone[4] = {0, 0, 0, 0};

// True for an empty vector, as std::all_of is.
bool all_of(const std::vector<u32>& texels, u32 want) {
  return std::all_of(texels.begin(), texels.end(), [&](u32 t) { return t == want; });
}

// The depth aspect reads back as raw float bits, so expected depths are compared bit for bit.
u32 float_bits(float f) {
  u32 v;
  std::memcpy(&v, &f, 4);
  return v;
}

// The colour clear and the depth-stencil clear both wait for the draw's pass and become its load
// operations: two deferred clears, one pass with draws, none done alone.
TEST_F(Passes, ClearsBecomeTheLoadOperationsOfTheNextPass) {
  const u64 colour = texture(32, 32), depth = texture(32, 32, kDepth32Stencil8);
  const ClearCounts before = clear_counts();
  submit({list({set_targets({colour}, depth), clear_colour(0, kRed), clear_depth(0.25f, 0x1 | 0xff00, 9), draw()})});
  EXPECT_TRUE(all_of(read(colour), rgba8(255, 0, 0, 255)));
  EXPECT_TRUE(all_of(read(depth), float_bits(0.25f)));
  const std::vector<u8> stencil = read_stencil(depth);
  EXPECT_TRUE(std::all_of(stencil.begin(), stencil.end(), [](u8 s) { return s == 9; }));
  const ClearCounts after = clear_counts();
  EXPECT_EQ(after.deferred - before.deferred, 2u);
  EXPECT_EQ(after.as_load - before.as_load, 1u);
  EXPECT_EQ(after.alone, before.alone);
}

// Both clears of slot 0 are pending before the draw; only blue reaches the target.
TEST_F(Passes, TheLaterClearOfASlotWins) {
  const u64 colour = texture(16, 16);
  submit({list({set_targets({colour}, 0), clear_colour(0, kRed), clear_colour(0, kBlue), draw()})});
  EXPECT_TRUE(all_of(read(colour), rgba8(0, 0, 255, 255)));
}

// The draw opens the pass, so the two later clears run inside it. White through mask 0x3 writes
// red and green only, giving rgba8(255, 255, 0, 0); mask 0x4 writes blue only. Both count as
// masked, and neither falls back.
TEST_F(Passes, MaskedClearsInsideThePassWriteOnlyTheirChannels) {
  const u64 colour = texture(16, 16), other = texture(16, 16);
  const ClearCounts before = clear_counts();
  submit({list({set_targets({colour, other}, 0), clear_colour(0, kNone), clear_colour(1, kNone), draw(),
                clear_colour(0, kWhite, 0x3), clear_colour(1, kWhite, 0x4)})});
  EXPECT_TRUE(all_of(read(colour), rgba8(255, 255, 0, 0)));
  EXPECT_TRUE(all_of(read(other), rgba8(0, 0, 255, 0))) << "the slot's own output";
  EXPECT_NE(run_log().find("nvn: 1 masked colour clears drawn (this one: target 0, mask 0x3, 16x16 at 0,0)"),
            std::string::npos)
      << run_log();
  const ClearCounts after = clear_counts();
  EXPECT_EQ(after.masked - before.masked, 2u);
  EXPECT_EQ(after.mask_fallback, before.mask_fallback);
}

// R32Uint has one channel, so the words read back as 7. The masked clear of an integer target
// counts as masked and also as a mask fallback.
TEST_F(Passes, MaskedClearsOfIntegerTargetsClearAllChannels) {
  const u64 colour = texture(16, 16, kR32Uint);
  const u32 zero[4] = {}, seven[4] = {7, 8, 9, 10};
  const ClearCounts before = clear_counts();
  submit({list({set_targets({colour}, 0), clear_colour_words(0, zero), draw(), clear_colour_words(0, seven, 0x7)})});
  EXPECT_TRUE(all_of(read(colour), 7u));
  const ClearCounts after = clear_counts();
  EXPECT_EQ(after.masked - before.masked, 1u);
  EXPECT_EQ(after.mask_fallback - before.mask_fallback, 1u);
}

// The first submission clears depth to 1.0 and stencil to 7 with no draw. The second has mask 0x1
// only, so its stencil value 3 is ignored and the stencil stays 7.
TEST_F(Passes, DepthOnlyClearsLeaveTheStencil) {
  const u64 depth = texture(16, 16, kDepth32Stencil8);
  submit({list({set_targets({}, depth), clear_depth(1.0f, 0x1 | 0xff00, 7)})});
  submit({list({set_targets({}, depth), clear_depth(0.5f, 0x1, 3), draw()})});
  EXPECT_TRUE(all_of(read(depth), float_bits(0.5f)));
  const std::vector<u8> stencil = read_stencil(depth);
  EXPECT_TRUE(std::all_of(stencil.begin(), stencil.end(), [](u8 s) { return s == 7; }));
}

// a's red clear is still pending when the targets move to b. It is flushed alone, and b's blue
// clear becomes the load of b's pass. Whether the flush counts as a transfer clear depends on
// NX_CLEARS_PASS.
TEST_F(Passes, ClearsLeftBehindAreFlushedBeforeTheNextTargetsPass) {
  const u64 a = texture(16, 16), b = texture(8, 8);
  const ClearCounts before = clear_counts();
  submit({list({set_targets({a}, 0), clear_colour(0, kRed), set_targets({b}, 0), clear_colour(0, kBlue), draw()})});
  EXPECT_TRUE(all_of(read(a), rgba8(255, 0, 0, 255)));
  EXPECT_TRUE(all_of(read(b), rgba8(0, 0, 255, 255)));
  const ClearCounts after = clear_counts();
  EXPECT_EQ(after.as_load - before.as_load, 1u);
  EXPECT_EQ(after.alone - before.alone, 1u);
  EXPECT_EQ(after.transfer - before.transfer, std::getenv("NX_CLEARS_PASS") ? 0u : 1u);
}

TEST_F(Passes, PendingClearsLandBeforeACopy) {
  const u64 a = texture(16, 16);
  nvn::Cmd copy;
  // A default Cmd with only op set.
  copy.op = nvn::Cmd::CopyTextureToTexture;  // no payload: not replayed, but ends the pass
  submit({list({set_targets({a}, 0), clear_colour(0, kRed), draw(), copy})});
  EXPECT_TRUE(all_of(read(a), rgba8(255, 0, 0, 255)));
  // The copy ends the pass that the draw opened; the red clear was that pass's load.
  EXPECT_EQ(nvn::pass_end_counts()[nvn::kEndCopy], 1u);
}

TEST_F(Passes, ASlotWithoutAnImageStaysEmpty) {
  const u64 a = texture(16, 16);
  // 0x99990000 was never made by texture(), so slot 1 has no image and the pass proceeds on slot 0
  // alone.
  submit({list({set_targets({a, 0x99990000}, 0), clear_colour(0, kRed), draw()})});
  EXPECT_TRUE(all_of(read(a), rgba8(255, 0, 0, 255)));
}

// targets_same compares all eight colour handles whatever the count, and every view byte except
// padding: byte 9 is ignored, byte 45 is not.
TEST_F(Passes, SameTargetSetsCompareEveryHandleAndView) {
  nvn::Targets a{}, b{};
  a.color_count = b.color_count = 2;
  a.colors[5] = 0x500;
  EXPECT_FALSE(nvn::targets_same(a, b)) << "handles above the count count too";
  b.colors[5] = 0x500;
  EXPECT_TRUE(nvn::targets_same(a, b));
  b.views[9] = 1;  // padding
  EXPECT_TRUE(nvn::targets_same(a, b));
  b.views[45] = 1;
  EXPECT_FALSE(nvn::targets_same(a, b));
}

// pass_end_only with no open pass leaves both the pass serial and the end counter unchanged.
TEST_F(Passes, EndingWithoutAPassChangesNothing) {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  VkCommandBuffer cb = begin_cb();
  const u64 serial = nvn::replay::g_pass_serial;
  const u64 ends = nvn::pass_end_counts()[nvn::kEndDraw];
  nvn::pass_end_only(cb, nvn::kEndDraw);
  EXPECT_EQ(nvn::replay::g_pass_serial, serial);
  EXPECT_EQ(nvn::pass_end_counts()[nvn::kEndDraw], ends);
  end_cb();
}

// A never-rendered target is cleared by its first pass (so it counts as written); with
// NX_UNDEFINED_LOAD it is loaded.
TEST_F(Passes, FreshTargetsAreClearedUnlessLoadIsAsked) {
  // draw_begin_submit comes before begin_rendering, as a submission does. After the pass ends,
  // pass_wrote is false and the image keeps the ended pass's serial. g_vertex_pending follows
  // NX_PASS_BARRIER_NARROW.
  const u64 a = texture(16, 16);
  const bool load = std::getenv("NX_UNDEFINED_LOAD") != nullptr;
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  VkCommandBuffer cb = begin_cb();
  nvn::draw_begin_submit();
  nvn::Targets t{};
  t.color_count = 1;
  t.colors[0] = a;
  nvn::begin_rendering(cb, t);
  EXPECT_TRUE(nvn::pass_open_on(t));
  EXPECT_EQ(nvn::replay::pass_wrote(&image(a)), !load);
  nvn::pass_end_only(cb, nvn::kEndSubmit);
  EXPECT_FALSE(nvn::replay::pass_wrote(&image(a)));
  EXPECT_EQ(image(a).pass_serial, nvn::replay::g_pass_serial);
  EXPECT_EQ(nvn::replay::g_vertex_pending, std::getenv("NX_PASS_BARRIER_NARROW") != nullptr);
  end_cb();
}

TEST_F(Passes, TargetSwitchesEndThePassWhenAsked) {
  const u64 a = texture(16, 16), b = texture(16, 16);
  const u64 ends = nvn::pass_end_counts()[nvn::kEndTargets];
  submit({list({set_targets({a}, 0), draw(), set_targets({b}, 0), draw()})});
  // Switching from a to b ends a pass for new targets only when NX_TARGETS_BREAK is set.
  EXPECT_EQ(nvn::pass_end_counts()[nvn::kEndTargets] - ends, std::getenv("NX_TARGETS_BREAK") ? 1u : 0u);
}

// A 1280x720 render target widens by 1.5 to 1920x1080, so the guest scissor of 640x360 covers
// 960x540 texels. Every seventh texel on each axis is checked against red inside that area and
// against the zero from the kNone clear outside it.
TEST_F(Passes, ScissoredClearsCoverTheScaledRectangle) {
  nx::set_native_render_width(2880);
  nx::set_internal_resolution_preset(6);  // 1.5 times 1920
  const u64 a = texture(1280, 720, kRgba8, true);
  ASSERT_EQ(image(a).scale, 1.5f);
  ASSERT_EQ(image(a).width, 1920u);
  const ClearCounts before = clear_counts();
  submit({list({set_targets({a}, 0), clear_colour(0, kNone), draw(), scissor(0, 0, 640, 360), clear_colour(0, kRed)})});
  const std::vector<u32> texels = read(a);
  for (u32 y = 0; y < 1080; y += 7)
    for (u32 x = 0; x < 1920; x += 7) {
      const bool inside = x < 960 && y < 540;
      ASSERT_EQ(texels[y * 1920 + x], inside ? rgba8(255, 0, 0, 255) : 0u) << x << "," << y;
    }
  const ClearCounts after = clear_counts();
  EXPECT_EQ(after.scissored - before.scissored, 1u);
  EXPECT_EQ(after.scissor_lost, before.scissor_lost);
}

// Switch variants: each runs in an entry of its own with its switch set.
using ClearSwitch = PassTest;

// a's red clear is flushed when the targets switch. b's blue clear loads its pass, and the white
// clear through mask 0x1 after the draw writes red only, giving rgba8(255, 0, 255, 255) unless a
// no-mask switch makes it whole white.
TEST_F(ClearSwitch, EverySwitchKeepsThePixels) {
  const u64 a = texture(16, 16), b = texture(16, 16), depth = texture(16, 16, kDepth32);
  submit({list({set_targets({a}, depth), clear_colour(0, kRed), clear_depth(0.75f, 1), set_targets({b}, depth),
                clear_colour(0, kBlue), draw(), clear_colour(0, kWhite, 0x1)})});
  EXPECT_TRUE(all_of(read(a), rgba8(255, 0, 0, 255)));
  // Transfer clears apply no channel mask.
  const bool no_mask = std::getenv("NX_CLEARS_NO_MASK") || std::getenv("NX_TRANSFER_CLEARS");
  EXPECT_TRUE(all_of(read(b), no_mask ? rgba8(255, 255, 255, 255) : rgba8(255, 0, 255, 255)));
  EXPECT_TRUE(all_of(read(depth), float_bits(0.75f)));
  const ClearCounts c = clear_counts();
  // Each switch is checked only when set, so one test body serves every variant.
  if (std::getenv("NX_CLEARS_PASS")) EXPECT_EQ(c.transfer, 0u);
  if (std::getenv("NX_EAGER_CLEARS") || std::getenv("NX_TRANSFER_CLEARS")) EXPECT_EQ(c.deferred, 0u);
}

// NX_CLEARS_SUBSET: clears of one target fold into a pass on a set that holds it.
TEST_F(ClearSwitch, SubsetFoldsIntoALargerSetOfTheSameExtent) {
  const u64 a = texture(16, 16), b = texture(16, 16);
  const ClearCounts before = clear_counts();
  // Both sets are 16x16, so a's pending red clear is taken into the pass on {a, b} as its load
  // rather than flushed alone.
  submit({list({set_targets({a}, 0), clear_colour(0, kRed), set_targets({a, b}, 0), draw()})});
  EXPECT_TRUE(all_of(read(a), rgba8(255, 0, 0, 255)));
  const ClearCounts after = clear_counts();
  EXPECT_EQ(after.as_load - before.as_load, 1u);
  EXPECT_EQ(after.alone, before.alone);
}

// Depth-only passes with the placeholder colour target: made for the first, made again
// (larger) for the second within the same command buffer, kept for a smaller one.
using Placeholder = PassTest;

// Counts overlapping matches, because each search restarts one byte past the last hit.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The third pass, on the 16x16 depth target, finds a placeholder at least as large and makes none.
// Each size is therefore logged once, and the workaround notice once for the run.
TEST_F(Placeholder, MadeForDepthOnlyPassesAndMadeAgainOnlyWhenLarger) {
  const u64 small = texture(16, 16, kDepth32), large = texture(32, 32, kDepth32);
  submit({list({set_targets({}, small), clear_depth(0.5f, 1), draw(), set_targets({}, large), clear_depth(0.25f, 1),
                draw(), set_targets({}, small), draw()})});
  submit({list({set_targets({}, small), clear_depth(0.125f, 1), draw()})});  // frees the replaced one
  const std::string log = run_log();
  EXPECT_EQ(count_of(log, "Intel placeholder color target ready (16x16, R8_UNORM)"), 1u) << log;
  EXPECT_EQ(count_of(log, "Intel placeholder color target ready (32x32, R8_UNORM)"), 1u) << log;
  EXPECT_EQ(count_of(log, "Intel depth-only pass workaround enabled (NX_INTEL_PLACEHOLDER_COLOR)"), 1u);
  EXPECT_TRUE(all_of(read(small), float_bits(0.125f)));
  EXPECT_TRUE(all_of(read(large), float_bits(0.25f)));
}

// With NX_CLEARS_PASS the flushes begin the depth-only passes themselves; the second,
// larger one replaces the placeholder the first one's pass still uses in this buffer.
TEST_F(Placeholder, ReplacedUnderRecordingIsFreedOnlyAfterItsSubmission) {
  // Neither list draws. The 48x48 placeholder is logged once, so the second submission's 16x16
  // pass makes no new one of that size.
  const u64 small = texture(16, 16, kDepth32), large = texture(48, 48, kDepth32);
  submit({list({set_targets({}, small), clear_depth(0.5f, 1), set_targets({}, large), clear_depth(0.25f, 1)})});
  submit({list({set_targets({}, small), clear_depth(0.125f, 1)})});
  EXPECT_TRUE(all_of(read(small), float_bits(0.125f)));
  EXPECT_TRUE(all_of(read(large), float_bits(0.25f)));
  EXPECT_EQ(count_of(run_log(), "Intel placeholder color target ready (48x48, R8_UNORM)"), 1u) << run_log();
}

}  // namespace
}  // namespace nx::test

namespace nx::test {
namespace {

// Draws on two target sets give each pass-end and draw counter something to report; only the text
// draw_log_stats adds is searched for each label.
TEST_F(PassTest, StatisticsNameEveryPassEndAndDrawCounter) {
  const u64 a = texture(16, 16), b = texture(16, 16);
  submit({list({set_targets({a}, 0), draw(), set_targets({b}, 0), draw()})});
  const size_t before = run_log().size();
  nvn::draw_log_stats();
  const std::string text = run_log().substr(before);
  for (const char* line :
       {"nvn clears: ", "nvn passes ended: ", " submit end, ", " SetRenderTargets\n", "nvn draws: ", " replayed:\n",
        " total, ", " no indices\n", "nvn passes: ", " by new targets, "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
}  // namespace nx::test

namespace nx::test {
namespace {

// A clear of an attachment larger than the pass's render area is done outside the pass
// on the whole attachment.
TEST_F(PassTest, ClearsLargerThanThePassClearTheWholeTargetOutsideIt) {
  // Slot 0 is 32x32 in a set that also holds a 16x16 target. The clear with no draw is done on the
  // whole of big and counted once as a pass end for a larger clear.
  const u64 big = texture(32, 32), small = texture(16, 16);
  const u64 ends = nvn::pass_end_counts()[nvn::kEndClearLarger];
  submit({list({set_targets({big, small}, 0), clear_colour(0, kRed)})});
  EXPECT_TRUE(all_of(read(big), rgba8(255, 0, 0, 255)));
  EXPECT_EQ(nvn::pass_end_counts()[nvn::kEndClearLarger] - ends, 1u);
}

}  // namespace
}  // namespace nx::test

namespace nx::test {
namespace {

// NX_TRACE_CUBES=0: passes into cube images are logged with their level and layer.
TEST_F(PassTest, PassesIntoCubesAreTracedWhenAsked) {
  // nvn_target 8 makes the first texture a cube. Payload 0 gives only the first SetRenderTargets
  // the view block, whose byte 10 sets colour 0's base layer to 3.
  const u64 cube = texture(8, 8, kRgba8, false, 8), flat = texture(8, 8);
  auto l = list({set_targets({cube}, 0), draw(), set_targets({flat}, 0), draw()});
  std::vector<u8> views(46);
  views[10] = 3;  // colour 0's base layer
  l->payloads.push_back(views);
  l->commands[0].payload = 0;
  submit({l});
  char want[160];
  std::snprintf(want, sizeof want, "cubes: render into %llx level 0 layer 3 (8x8, 1 levels, 6 layers) view ok",
                (unsigned long long)cube);
  const std::string log = run_log();
  EXPECT_NE(log.find(want), std::string::npos) << log;
  // Searching again past the match makes sure that no second cube trace appears, and none for the
  // flat target.
  EXPECT_EQ(log.find("cubes: render into", log.find(want) + 1), std::string::npos) << "only the cube";
}

}  // namespace
}  // namespace nx::test
