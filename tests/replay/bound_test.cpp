// The bound-state cache records a bind or a dynamic state only when the command buffer
// lacks it (counted through the command slots), and the viewport and scissor rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/replay/nvn_bound.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "tests/support/vk_validation.h"
#include "vk/vk_gen.h"

namespace nx::test {
namespace {

using nvn::replay::g_state;
using nvn::replay::g_state_kept;
using nvn::replay::g_state_set;

// The order of this list fixes each entry point's slot number, and the tests depend on it: slots
// from kCmdSetCullMode to the end are the raster and depth states, and the stencil reference,
// compare mask and write mask slots sit in a run that the depth-bias case checks as a range.
#define NX_FAKED(X)                                                                                                  \
  X(CmdBindPipeline) X(CmdBindVertexBuffers) X(CmdBindIndexBuffer) X(CmdSetViewport) X(CmdSetScissor)                 \
  X(CmdSetBlendConstants) X(CmdSetStencilReference) X(CmdSetStencilCompareMask) X(CmdSetStencilWriteMask)           \
  X(CmdSetDepthBias) X(CmdSetCullMode) X(CmdSetFrontFace) X(CmdSetDepthBiasEnable) X(CmdSetDepthTestEnable)          \
  X(CmdSetDepthWriteEnable) X(CmdSetDepthCompareOp) X(CmdSetStencilTestEnable) X(CmdSetStencilOp)

// One slot per faked entry point in list order, 0 for CmdBindPipeline through 17 for
// CmdSetStencilOp; kSlots is the count, 18, and sizes every per-slot array.
enum Slot : int {
#define NX_ENUM(n) k##n,
  NX_FAKED(NX_ENUM)
#undef NX_ENUM
  kSlots
};
// Calls that reached each faked entry point since SetUp zeroed it.
u64 g_calls[kSlots];

// Takes any argument list and ignores it, so one template can stand in for each Vulkan signature;
// only the slot's counter moves.
template <int N, typename... A>
void count(A...) {
  ++g_calls[N];
}
// The argument types are deduced from the pointer being filled, so `count<N, A...>` has exactly
// that pointer's type.
template <int N, typename... A>
void install(void (*&slot)(A...)) {
  slot = &count<N, A...>;
}

// Plain integers cast to handles; the counters never use them, and distinct numbers act as
// distinct command buffers or buffers for the bound-state cache.
VkCommandBuffer fake_cb(uintptr_t n) { return reinterpret_cast<VkCommandBuffer>(n); }
VkBuffer fake_buffer(uintptr_t n) { return reinterpret_cast<VkBuffer>(n); }

// One draw's state, bound as the draw recorder binds it.
struct Draw {
  VkPipeline pipeline = reinterpret_cast<VkPipeline>(0x10);
  // The upload fields are buffer, offset and host pointer; the changed-value cases move the offset
  // and buffer, and the first test swaps only the host pointer.
  nvn::Upload vertex{fake_buffer(0x20), 256, nullptr};
  // A second vertex binding at offset 0, bound at binding 15 by `record`, which is why the vertex
  // slot expects two calls per draw.
  nvn::Upload zero{fake_buffer(0x30), 0, nullptr};
  nvn::Upload index{fake_buffer(0x40), 64, nullptr};
  u32 index_type = VK_INDEX_TYPE_UINT16;
  // Height -720 with y at 720 is the flipped viewport that covers the 1280x720 target.
  VkViewport viewport{0, 720, 1280, -720, 0, 1};
  VkRect2D scissor{{0, 0}, {1280, 720}};
  nvn::PipelineKey key{};
};

// Each call either records its command through the faked pointers and adds to g_state_set, or
// finds it already bound on `cb` and adds to g_state_kept.
void record(VkCommandBuffer cb, const Draw& d) {
  nvn::bind_pipeline(cb, d.pipeline);
  nvn::bind_raster_depth(cb, d.key);
  nvn::bind_vertex(cb, 0, d.vertex);
  nvn::bind_vertex(cb, 15, d.zero);
  nvn::set_dynamic(cb, d.viewport, d.scissor);
  nvn::bind_index(cb, d.index, d.index_type);
}

class Bound : public ::testing::Test {
 protected:
  void SetUp() override {
    // Held for the whole test because g_state, the counters and the vk pointers are shared; a
    // recursive mutex lets this thread lock it again.
    lock_ = std::unique_lock<std::recursive_mutex>(nvn::gpu_lock());
    // The device decides whether raster and depth state is dynamic.
    ASSERT_TRUE(nvn::init()) << run_log();
// The real pointers are saved before the counters are installed; in the other order TearDown would
// "restore" the counters.
#define NX_SAVE(n) saved_.n = vk::p_vk##n;
    NX_FAKED(NX_SAVE)
#undef NX_SAVE
#define NX_INSTALL(n) install<k##n>(vk::p_vk##n);
    NX_FAKED(NX_INSTALL)
#undef NX_INSTALL
    std::memset(g_calls, 0, sizeof g_calls);
    // State, cache and statistics all start empty, so the first `record` in a test has to set
    // everything.
    g_state = {};
    nvn::bound_reset();
    g_state_set = g_state_kept = 0;
  }
  void TearDown() override {
// Puts the real entry points back before the lock is released and validation is checked.
#define NX_RESTORE(n) vk::p_vk##n = saved_.n;
    NX_FAKED(NX_RESTORE)
#undef NX_RESTORE
    lock_.unlock();
    EXPECT_EQ(validation_errors(), "");
  }
  // Comparisons of one draw: pipeline, raster and depth when dynamic, two vertex
  // bindings, four dynamic states, the index buffer.
  static u64 per_draw() { return 8 + (nvn::gpl_dynamic_state() ? 1 : 0); }

  // One saved pointer per faked name, typed by its PFN.
  struct {
#define NX_FIELD(n) PFN_vk##n n;
    NX_FAKED(NX_FIELD)
#undef NX_FIELD
  } saved_{};
  std::unique_lock<std::recursive_mutex> lock_;
};

TEST_F(Bound, RepeatedDrawsRecordOnceUntilTheCommandBufferChanges) {
  // In slow mode every draw rebinds, which would break every "kept" count below.
  ASSERT_FALSE(nvn::replay::draw_slow(nvn::replay::kSlowState)) << "the slow entry runs BoundSlow";
  const u64 raster = nvn::gpl_dynamic_state() ? 1 : 0;
  Draw d;
  record(fake_cb(1), d);
  EXPECT_EQ(g_state_set, per_draw());
  EXPECT_EQ(g_state_kept, 0u);
  // Worked example: the vertex slot is 2 for bindings 0 and 15, and the stencil-op slot is 2 only
  // when raster state is dynamic; with raster 0, slots 10 to 17 record nothing.
  const u64 expected[kSlots] = {1, 2, 1, 1, 1, 1, 1, 1, 1, 1, raster, raster, raster, raster, raster, raster, raster,
                                2 * raster};
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(g_calls[s], expected[s]) << "slot " << s;

  // Same values on the same buffer: no new command, and all per_draw comparisons count as kept.
  record(fake_cb(1), d);
  EXPECT_EQ(g_state_set, per_draw());
  EXPECT_EQ(g_state_kept, per_draw());
  // Another host pointer over the same buffer and offset is the same binding.
  u8 elsewhere[4];
  d.vertex.host = elsewhere;
  d.index.host = elsewhere;
  // Only the host pointers differ, so the counters stay at the first draw's values.
  record(fake_cb(1), d);
  EXPECT_EQ(g_state_set, per_draw());
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(g_calls[s], expected[s]) << "slot " << s;

  // A new command buffer has nothing bound, whatever the values.
  record(fake_cb(2), d);
  // Command buffer 2 repeats every command, so each slot reaches twice its expected count.
  EXPECT_EQ(g_state_set, 2 * per_draw());
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(g_calls[s], 2 * expected[s]) << "slot " << s;

  // And so after a reset.
  nvn::bound_reset();
  // After a reset even command buffer 2, already bound, records the full draw again: 3 * per_draw.
  record(fake_cb(2), d);
  EXPECT_EQ(g_state_set, 3 * per_draw());
}

TEST_F(Bound, OneChangedValueRecordsOnlyItsCommand) {
  struct Case {
    const char* what;
    int slot;
    void (*change)(Draw&);
  };
  // Each case changes one value after a full first draw, and only that value's command may be
  // recorded again.
  const Case cases[] = {
      {"pipeline", kCmdBindPipeline, [](Draw& d) { d.pipeline = reinterpret_cast<VkPipeline>(0x11); }},
      {"vertex offset", kCmdBindVertexBuffers, [](Draw& d) { d.vertex.offset += 4; }},
      {"vertex buffer", kCmdBindVertexBuffers, [](Draw& d) { d.vertex.buffer = fake_buffer(0x21); }},
      {"index offset", kCmdBindIndexBuffer, [](Draw& d) { d.index.offset += 2; }},
      {"index type", kCmdBindIndexBuffer, [](Draw& d) { d.index_type = VK_INDEX_TYPE_UINT32; }},
      {"viewport depth", kCmdSetViewport, [](Draw& d) { d.viewport.maxDepth = 0.5f; }},
      {"scissor", kCmdSetScissor, [](Draw& d) { d.scissor.extent.width = 10; }},
      {"blend colour", kCmdSetBlendConstants, [](Draw&) { g_state.blend_color[2] = 0.5f; }},
      {"stencil reference", kCmdSetStencilReference, [](Draw&) { g_state.stencil_ref[0] = g_state.stencil_ref[1] = 3; }},
      {"write mask", kCmdSetStencilWriteMask, [](Draw&) { g_state.stencil_write[0] = g_state.stencil_write[1] = 0x0F; }},
      {"polygon offset", kCmdSetDepthBias, [](Draw&) { g_state.offset_units = 2; }},
      {"cull face", kCmdSetCullMode, [](Draw& d) { d.key.polygon.cull_face = 2; }},
      {"depth test", kCmdSetDepthTestEnable, [](Draw& d) { d.key.depth_stencil.depth_test = 1; }},
      {"back stencil pass", kCmdSetStencilOp, [](Draw& d) { d.key.depth_stencil.pass_back = 2; }},
      {"front stencil reference", kCmdSetStencilReference, [](Draw&) { g_state.stencil_ref[0] = 3; }},
      {"compare mask", kCmdSetStencilCompareMask, [](Draw&) { g_state.stencil_compare[1] = 0x0F; }},
  };
  uintptr_t cb = 10;
  for (const Case& c : cases) {
    // Raster and depth cases need dynamic state; without it they are skipped.
    const bool raster = c.slot >= kCmdSetCullMode;
    if (raster && !nvn::gpl_dynamic_state()) continue;
    // A fresh g_state and a new command buffer (++cb) for each case, so a change left by the last
    // case doesn't carry over.
    g_state = {};
    Draw d;
    d.key.depth_format = VK_FORMAT_D32_SFLOAT;  // depth state counts only with a depth target
    record(fake_cb(++cb), d);
    const u64 set = g_state_set;
    u64 before[kSlots];
    std::memcpy(before, g_calls, sizeof g_calls);
    c.change(d);
    record(fake_cb(cb), d);
    // Exactly one comparison fails for the single change.
    EXPECT_EQ(g_state_set - set, 1u) << c.what;
    // Faces that now differ take a call each; the depth bias is recorded together
    // with the stencil values.
    const bool faces = g_state.stencil_ref[0] != g_state.stencil_ref[1] ||
                       g_state.stencil_compare[0] != g_state.stencil_compare[1];
    // Worked example: "stencil reference" sets both faces to 3, so they stay equal and one call is
    // expected; "front stencil reference" sets only face 0 to 3 against 0, so two are expected.
    EXPECT_EQ(g_calls[c.slot] - before[c.slot], faces ? 2u : 1u) << c.what;
    for (int k = 0; k < kSlots; ++k) {
      // In the depth-bias case slots 6 to 8, the stencil reference, compare mask and write mask,
      // may move too.
      const bool with_bias = c.slot == kCmdSetDepthBias && k >= kCmdSetStencilReference && k <= kCmdSetStencilWriteMask;
      if (k != c.slot && !with_bias) {
        EXPECT_EQ(g_calls[k], before[k]) << c.what << ": command " << k << " recorded again";
      }
    }
  }
}

// NX_DRAW_SLOW=s: every draw binds everything again.
TEST_F(Bound, SlowStateRebindsEveryDraw) {
  // This entry has the slow-state mode on.
  ASSERT_TRUE(nvn::replay::draw_slow(nvn::replay::kSlowState));
  Draw d;
  // Three identical draws on one buffer: all three set everything and keep nothing.
  for (int k = 0; k < 3; ++k) record(fake_cb(1), d);
  EXPECT_EQ(g_state_set, 3 * per_draw());
  EXPECT_EQ(g_state_kept, 0u);
  EXPECT_EQ(g_calls[kCmdBindPipeline], 3u);
  EXPECT_EQ(g_calls[kCmdSetViewport], 3u);
}

// One descriptor-set bind as recorded: the first set, the sets, the offsets.
struct SetsBind {
  // Index of the first set bound.
  u32 first;
  std::vector<VkDescriptorSet> sets;
  std::vector<u32> offsets;
};
// Log of descriptor-set binds; each check reads it and then clears it.
std::vector<SetsBind> g_set_binds;
// Copies the arrays into vectors so the log keeps them after the call returns.
void fake_bind_sets(VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, uint32_t first, uint32_t count,
                    const VkDescriptorSet* sets, uint32_t offset_count, const uint32_t* offsets) {
  g_set_binds.push_back({first, {sets, sets + count}, {offsets, offsets + offset_count}});
}

// A run of sets is bound only where the command buffer lacks it under the same layout:
// set 0 again when only its dynamic offsets moved, the sets at either end that are in
// place left out, everything on a change of layout or command buffer.
TEST_F(Bound, SetsBindOnlyWhatTheCommandBufferLacks) {
  ASSERT_FALSE(nvn::replay::draw_slow(nvn::replay::kSlowState)) << "the slow entry runs BoundSlow";
  // Not in the faked list, so it is saved here and put back at the end.
  const auto saved = vk::p_vkCmdBindDescriptorSets;
  vk::p_vkCmdBindDescriptorSets = fake_bind_sets;
  struct Call {
    VkPipelineLayout layout = reinterpret_cast<VkPipelineLayout>(0x50);
    VkDescriptorSet sets[3] = {reinterpret_cast<VkDescriptorSet>(0xA0), reinterpret_cast<VkDescriptorSet>(0xB0),
                               reinterpret_cast<VkDescriptorSet>(0xC0)};
    u32 offsets[2] = {0, 256};
  };
  struct Case {
    const char* what;
    void (*change)(Call&);
    // Without the reset, the second call on the same buffer compares against the first.
    bool reset;  // bound_reset before the second call
    // Worked example: "offsets and set 2" changes set 0's offsets and set 2, so the expected bind
    // starts at 0 and spans all 3 sets, with set 1 inside the run, and carries both offsets.
    int first;   // the bind expected (-1: none), its set count and whether it carries offsets
    u32 count;
    bool offsets;
  } cases[] = {
      {"nothing", [](Call&) {}, false, -1, 0, false},
      {"set 0's offsets", [](Call& c) { c.offsets[1] = 512; }, false, 0, 1, true},
      {"set 2", [](Call& c) { c.sets[2] = reinterpret_cast<VkDescriptorSet>(0xC1); }, false, 2, 1, false},
      {"set 1", [](Call& c) { c.sets[1] = reinterpret_cast<VkDescriptorSet>(0xB1); }, false, 1, 1, false},
      {"offsets and set 2",
       [](Call& c) {
         c.offsets[0] = 256;
         c.sets[2] = reinterpret_cast<VkDescriptorSet>(0xC1);
       },
       false, 0, 3, true},
      {"the layout", [](Call& c) { c.layout = reinterpret_cast<VkPipelineLayout>(0x51); }, false, 0, 3, true},
      {"nothing, after a reset", [](Call&) {}, true, 0, 3, true},
  };
  uintptr_t cb = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Draw d;
    Call call;
    // A draw on a new buffer and a whole bind of sets 0 to 2 with two dynamic offsets set the
    // baseline.
    record(fake_cb(++cb), d);
    nvn::bind_sets_run(fake_cb(cb), call.layout, 0, 3, call.sets, 2, call.offsets);
    ASSERT_EQ(g_set_binds.size(), 1u) << "the first bind on a command buffer is whole";
    g_set_binds.clear();
    c.change(call);
    if (c.reset) nvn::bound_reset();
    record(fake_cb(cb), d);
    nvn::bind_sets_run(fake_cb(cb), call.layout, 0, 3, call.sets, 2, call.offsets);
    if (c.first < 0) {
      EXPECT_TRUE(g_set_binds.empty());
    } else if (g_set_binds.size() == 1) {
      const SetsBind& b = g_set_binds[0];
      EXPECT_EQ(b.first, u32(c.first));
      // The expected sets are the slice call.sets[first, first + count).
      EXPECT_EQ(b.sets, std::vector<VkDescriptorSet>(call.sets + c.first, call.sets + c.first + c.count));
      EXPECT_EQ(b.offsets, c.offsets ? std::vector<u32>(call.offsets, call.offsets + 2) : std::vector<u32>{});
    } else {
      ADD_FAILURE() << g_set_binds.size() << " binds, not one";
    }
    g_set_binds.clear();
  }
  // The same sets on another command buffer are bound again.
  Call call;
  // The last case's buffer already holds these sets under this layout, so nothing is bound.
  nvn::bind_sets_run(fake_cb(cb), call.layout, 0, 3, call.sets, 2, call.offsets);
  EXPECT_TRUE(g_set_binds.empty());
  // A new command buffer gets a draw, then the same sets are bound again in full.
  record(fake_cb(++cb), Draw{});
  nvn::bind_sets_run(fake_cb(cb), call.layout, 0, 3, call.sets, 2, call.offsets);
  EXPECT_EQ(g_set_binds.size(), 1u);
  g_set_binds.clear();
  vk::p_vkCmdBindDescriptorSets = saved;
}

TEST(DrawViewport, GuestValuesScaledFlippedAndMended) {
  g_state = {};
  VkViewport v{};
  // Without a guest viewport the pass size is used and the scale ignored: y 360 with height -360
  // flips the 640x360 pass.
  ASSERT_TRUE(nvn::draw_viewport({640, 360}, 1.5f, false, v));
  EXPECT_EQ(v.x, 0.0f);
  EXPECT_EQ(v.y, 360.0f) << "without a guest viewport the pass, unscaled";
  EXPECT_EQ(v.width, 640.0f);
  EXPECT_EQ(v.height, -360.0f);
  EXPECT_EQ(v.minDepth, 0.0f);
  EXPECT_EQ(v.maxDepth, 1.0f);

  g_state.viewport_set = 1;
  const s32 guest[4] = {0, 0, 1280, 720};
  std::memcpy(g_state.viewport, guest, sizeof guest);
  g_state.depth_near = 0.25f;
  g_state.depth_far = 0.75f;
  // Guest 1280x720 times 1.5 gives 1920x1080, flipped to y 1080 and height -1080, with the guest
  // depth range kept.
  ASSERT_TRUE(nvn::draw_viewport({1920, 1080}, 1.5f, false, v));
  EXPECT_EQ(v.x, 0.0f);
  EXPECT_EQ(v.y, 1080.0f);
  EXPECT_EQ(v.width, 1920.0f);
  EXPECT_EQ(v.height, -1080.0f);
  EXPECT_EQ(v.minDepth, 0.25f);
  EXPECT_EQ(v.maxDepth, 0.75f);

  // Depths outside 0 to 1 are clamped to that range.
  g_state.depth_near = -1;
  g_state.depth_far = 2;
  ASSERT_TRUE(nvn::draw_viewport({1920, 1080}, 1.0f, false, v));
  EXPECT_EQ(v.minDepth, 0.0f);
  EXPECT_EQ(v.maxDepth, 1.0f);

  // Nothing to draw into: the draw is dropped.
  for (s32 size : {0, -8}) {
    // A zero or negative width makes draw_viewport return false.
    g_state.viewport[2] = size;
    EXPECT_FALSE(nvn::draw_viewport({1920, 1080}, 1.0f, false, v)) << "width " << size;
  }
  g_state.viewport[2] = 100;
  g_state.viewport[3] = 0;
  EXPECT_FALSE(nvn::draw_viewport({1920, 1080}, 1.0f, false, v)) << "height 0";
}

TEST(DrawScissor, GuestValuesScaledRoundedAndCut) {
  g_state = {};
  // Without a guest scissor the whole 640x360 pass is used, unscaled.
  VkRect2D r = nvn::draw_scissor({640, 360}, 2.0f, false);
  EXPECT_EQ(r.offset.x, 0);
  EXPECT_EQ(r.extent.width, 640u);
  EXPECT_EQ(r.extent.height, 360u);
  struct Case {
    s32 x, y, w, h;
    float scale;
    s32 ox, oy;
    u32 ew, eh;
  };
  // Worked examples: {1,3,3,1} at 1.5 gives 1.5, 4.5, 4.5, 1.5, rounded to 2, 5, 5, 2;
  // {-10,-4,100,50} at 1.0 moves the origin to 0 and cuts the size to 90x46; 2e9+2e8 passes
  // INT32_MAX, so the width ends there.
  const Case cases[] = {
      {10, 20, 100, 50, 1.5f, 15, 30, 150, 75},
      {1, 3, 3, 1, 1.5f, 2, 5, 5, 2},                      // halves away from zero
      {-10, -4, 100, 50, 1.0f, 0, 0, 90, 46},              // cut by what lies outside
      {-3, 0, 3, 10, 1.5f, 0, 0, 0, 15},                   // -4.5 rounds to -5: all cut
      {-200, 0, 100, 50, 1.0f, 0, 0, 0, 50},
      {5, 5, -3, 10, 1.0f, 5, 5, 0, 10},                   // negative sizes are empty
      {2000000000, 0, 200000000, 8, 1.0f, 2000000000, 0, INT32_MAX - 2000000000, 8},
      {2000000000, 0, 100, 8, 1.5f, INT32_MAX, 0, 0, 12},  // the offset itself past the range
  };
  // From here the guest scissor values are used, scaled by each case.
  g_state.scissor_set = 1;
  for (const Case& c : cases) {
    const s32 guest[4] = {c.x, c.y, c.w, c.h};
    std::memcpy(g_state.scissor, guest, sizeof guest);
    r = nvn::draw_scissor({640, 360}, c.scale, false);
    EXPECT_EQ(r.offset.x, c.ox) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_EQ(r.offset.y, c.oy) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_EQ(r.extent.width, c.ew) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_EQ(r.extent.height, c.eh) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace nx::test
