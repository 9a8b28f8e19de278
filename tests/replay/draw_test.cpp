// The draw recorder: its reasons to drop a draw, the counts it keeps, the instance and
// index arguments it records, and when it ends the open pass.
#include <gtest/gtest.h>

#include <vector>

#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay_state.h"
#include "null_draw_fs_only_frag.h"
#include "tests/replay/guest_program.h"
#include "tests/replay/pass_fixture.h"
#include "vk/vk_gen.h"

namespace nx::test {
namespace {

struct DrawArgs {
  u32 count, instances, first, first_instance;
};
std::vector<DrawArgs> g_draws;
PFN_vkCmdDraw g_real_draw = nullptr;

void VKAPI_CALL capture_draw(VkCommandBuffer cb, u32 count, u32 instances, u32 first, u32 first_instance) {
  g_draws.push_back({count, instances, first, first_instance});
  g_real_draw(cb, count, instances, first, first_instance);
}

class Draws : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    g_draws.clear();
    g_real_draw = vk::p_vkCmdDraw;
    vk::p_vkCmdDraw = capture_draw;
    std::copy(std::begin(nvn::replay::g_stats), std::end(nvn::replay::g_stats), before_);
  }
  void TearDown() override {
    vk::p_vkCmdDraw = g_real_draw;
    PassTest::TearDown();
  }
  // Counter slot s since SetUp.
  u64 counted(int s) const { return nvn::replay::g_stats[s] - before_[s]; }

  static nvn::Cmd instanced(s32 first, s32 count, s32 first_instance, s32 instances) {
    nvn::Cmd c = draw();
    c.i[0] = first;
    c.i[1] = count;
    c.i[2] = first_instance;
    c.i[3] = instances;
    return c;
  }
  static nvn::Cmd bind(u64 program) {
    nvn::Cmd c;
    c.op = nvn::Cmd::BindProgram;
    c.a[0] = program;
    return c;
  }

  u64 before_[nvn::replay::kStatCount] = {};
};

TEST_F(Draws, EachReasonToDropADrawHasItsCount) {
  const u64 colour = texture(16, 16);
  const u64 fragment_only = guest_program({NX_SPIRV(k_null_draw_fs_only_frag)});
  auto& s = nvn::replay::g_state;
  s.render_enable = 0;  // conditional rendering turned drawing off
  submit({list({set_targets({colour}, 0), draw()})});
  s.render_enable = 1;
  EXPECT_EQ(counted(0), 1u);
  for (int slot = 1; slot < 6; ++slot) EXPECT_EQ(counted(slot), 0u) << slot;

  submit({list({set_targets({colour}, 0), bind(fragment_only), draw(), bind(0x4242), draw(), bind(null_program()),
                instanced(0, 3, 0, 0)})});
  EXPECT_EQ(counted(0), 4u);
  EXPECT_EQ(counted(1), 1u) << "no program at that address";
  EXPECT_EQ(counted(2), 1u) << "a fragment stage alone";
  EXPECT_EQ(counted(nvn::replay::kStatPerformed), 0u) << "no instances: nothing drawn";
  EXPECT_TRUE(g_draws.empty());
}

TEST_F(Draws, InstancesAreOneUnlessTheGuestAskedForMore) {
  const u64 colour = texture(16, 16);
  submit({list({set_targets({colour}, 0), instanced(5, 3, 0, 1), instanced(2, 6, 7, 4)})});
  ASSERT_EQ(g_draws.size(), 2u);
  EXPECT_EQ(g_draws[0].count, 3u);
  EXPECT_EQ(g_draws[0].instances, 1u);
  EXPECT_EQ(g_draws[0].first, 5u);
  EXPECT_EQ(g_draws[1].instances, 4u);
  EXPECT_EQ(g_draws[1].first, 2u);
  EXPECT_EQ(g_draws[1].first_instance, 7u);
  EXPECT_EQ(counted(nvn::replay::kStatPerformed), 2u);
}

TEST_F(Draws, NewTargetsEndThePassAndCountAsSuch) {
  const u64 a = texture(16, 16), b = texture(16, 16);
  const u64 ends = nvn::pass_end_counts()[nvn::kEndDraw];
  submit({list({set_targets({a}, 0), draw(), draw(), set_targets({b}, 0), draw()})});
  EXPECT_EQ(counted(nvn::replay::kStatTargetEnds), 1u);
  EXPECT_EQ(counted(nvn::replay::kStatUploadEnds), 0u);
  EXPECT_EQ(nvn::pass_end_counts()[nvn::kEndDraw] - ends, 1u);
  EXPECT_EQ(g_draws.size(), 3u);
}

}  // namespace
}  // namespace nx::test
