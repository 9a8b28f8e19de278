// The draw recorder: its reasons to drop a draw, the counts it keeps, the instance and
// index arguments it records, and when it ends the open pass.
#include <gtest/gtest.h>

#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_memory_pool.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_descriptor_pool.h"
#include "nvn/front/nvn_sampler_objects.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_draw_inputs.h"
#include "nvn/replay/nvn_replay_state.h"
#include "null_draw_fs_only_frag.h"
#include "null_draw_vert.h"
#include "draw_stream_vert.h"
#include "runtime/hle.h"
#include "sample_c2_frag.h"
#include "tests/replay/guest_program.h"
#include "tests/replay/pass_fixture.h"
#include "tests/support/vk_validation.h"
#include "vk/vk_gen.h"
#include "tests/replay/guest_pools.h"

namespace nx::test {
namespace {

struct DrawArgs {
  u32 count, instances, first, first_instance;
};
std::vector<DrawArgs> g_draws;
PFN_vkCmdDraw g_real_draw = nullptr;
struct IndexedArgs {
  u32 count, instances, first;
  s32 vertex_offset;
  u32 first_instance;
};
std::vector<IndexedArgs> g_indexed;
PFN_vkCmdDrawIndexed g_real_indexed = nullptr;

void VKAPI_CALL capture_indexed(VkCommandBuffer cb, u32 count, u32 instances, u32 first, s32 vertex_offset,
                                u32 first_instance) {
  g_indexed.push_back({count, instances, first, vertex_offset, first_instance});
  g_real_indexed(cb, count, instances, first, vertex_offset, first_instance);
}

// Draws of more vertices than this are only noted: Mesa's CPU device would take seconds.
u64 g_run_at_most = ~u64(0);

void VKAPI_CALL capture_draw(VkCommandBuffer cb, u32 count, u32 instances, u32 first, u32 first_instance) {
  g_draws.push_back({count, instances, first, first_instance});
  if (u64(count) * instances <= g_run_at_most) g_real_draw(cb, count, instances, first, first_instance);
}

class Draws : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    g_draws.clear();
    g_indexed.clear();
    g_real_draw = vk::p_vkCmdDraw;
    vk::p_vkCmdDraw = capture_draw;
    g_real_indexed = vk::p_vkCmdDrawIndexed;
    vk::p_vkCmdDrawIndexed = capture_indexed;
    std::copy(std::begin(nvn::replay::g_stats), std::end(nvn::replay::g_stats), before_);
  }
  void TearDown() override {
    vk::p_vkCmdDraw = g_real_draw;
    vk::p_vkCmdDrawIndexed = g_real_indexed;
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

// Hostile counts and viewports never reach the device as they are: a draw of 2^31 - 1
// vertices and instances reading no vertex buffer runs the cap, and a viewport past the
// device's limits drops its draw (logged once).
TEST_F(Draws, HostileCountsAreCappedAndViewportsPastTheLimitsDropTheDraw) {
  const u64 colour = texture(16, 16);
  g_run_at_most = 1 << 20;
  submit({list({set_targets({colour}, 0), instanced(0, 0x7fffffff, 0, 0x7fffffff)})});
  g_run_at_most = ~u64(0);
  ASSERT_EQ(g_draws.size(), 1u);
  EXPECT_EQ(g_draws[0].count, u32(nvn::replay::kMaxDrawVertices));
  EXPECT_EQ(g_draws[0].instances, 1u);

  VkPhysicalDeviceProperties props{};
  vk::p_vkGetPhysicalDeviceProperties(nvn::vk_physical(), &props);
  const s32 most = s32(props.limits.maxViewportDimensions[0]);
  const s32 lo = s32(props.limits.viewportBoundsRange[0]), hi = s32(props.limits.viewportBoundsRange[1]);
  struct Case {
    s32 x, y, w, h;
    bool drawn;
  } cases[] = {
      {0, 0, 16, 16, true},
      {0, 0, most, 16, true},
      {0, 0, most + 1, 16, false},
      {0, 0, 0x7fffffff, 16, false},
      {0, 0, 16, 0x7fffffff, false},
      {lo - 1, 0, 16, 16, false},
      {hi - 15, 0, 16, 16, false},
      {0, 0x40000000, 16, 16, false},
      {0, -0x40000000, 16, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    g_draws.clear();
    submit({list({set_targets({colour}, 0), viewport(c.x, c.y, c.w, c.h), draw()})});
    EXPECT_EQ(g_draws.size(), c.drawn ? 1u : 0u);
  }
  nvn::replay::g_state.viewport_set = 0;
  const std::string log = run_log();
  EXPECT_NE(log.find("passes the device's limits"), std::string::npos) << log;
  EXPECT_EQ(log.find("passes the device's limits"), log.rfind("passes the device's limits")) << "logged once";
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

// The index data is uploaded from where the guest's indices start, so the draw itself
// always starts at index 0.
TEST_F(Draws, IndexedDrawsStartAtTheirFirstUploadedIndex) {
  static u16 indices[64] = {};
  for (u16 k = 0; k < 64; ++k) indices[k] = k % 3;
  const nvn::MemoryPool& pool = pool_at(0x67100000, reinterpret_cast<u64>(indices), sizeof indices);
  nvn::Cmd c = instanced(6, -2, 1, 2);
  c.op = nvn::Cmd::DrawElements;
  c.mask = 1;       // 16-bit indices
  c.a[0] = pool.gpu + 24;  // from index 12
  const u64 colour = texture(16, 16);
  submit({list({set_targets({colour}, 0), c})});
  ASSERT_EQ(g_indexed.size(), 1u);
  EXPECT_EQ(g_indexed[0].count, 6u);
  EXPECT_EQ(g_indexed[0].first, 0u);
  EXPECT_EQ(g_indexed[0].vertex_offset, -2);
  EXPECT_EQ(g_indexed[0].first_instance, 1u);
  EXPECT_EQ(g_indexed[0].instances, 2u);
}

// Draws of one program in one list whose vertex attributes and streams change between
// them: each is cut to what its own stream holds under its own stride and offset, the
// first time the list is met and when its draws are remembered.
TEST_F(Draws, EachDrawIsCutByItsOwnStreamLayout) {
  static u8 vertices[64] = {};
  const nvn::MemoryPool& pool = pool_at(0x67200000, reinterpret_cast<u64>(vertices), sizeof vertices);
  const u64 program = guest_program({NX_SPIRV(k_draw_stream_vert)});
  const u64 colour = texture(16, 16);
  // Records of each state: stride 16, stride 32, and offset 40 at stride 16.
  const std::vector<nvn::VertexStream> strides[] = {{{16, 0}}, {{32, 0}}, {{16, 0}}};
  const std::vector<nvn::VertexAttrib> attribs[] = {{{kRgba8, 0, 0}}, {{kRgba8, 0, 0}}, {{kRgba8, 40, 0}}};
  const u32 want[] = {4, 2, 2};  // of the 8 vertices each draw asks for
  auto records = [](const auto& v) {
    const u8* p = reinterpret_cast<const u8*>(v.data());
    return std::vector<u8>(p, p + v.size() * sizeof v[0]);
  };
  auto state = [](nvn::Cmd::Op op, u32 payload) {
    nvn::Cmd c;
    c.op = op;
    c.n = 1;
    c.payload = payload;
    return c;
  };
  nvn::Cmd stream = draw();
  stream.op = nvn::Cmd::VertexBuffer;
  stream.i[0] = 0;
  stream.a[0] = pool.gpu;
  stream.a[1] = sizeof vertices;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "met before" : "first met");
    std::vector<nvn::Cmd> cmds = {set_targets({colour}, 0), bind(program), stream};
    std::vector<std::vector<u8>> payloads;
    for (u32 k = 0; k < 3; ++k) {
      cmds.push_back(state(nvn::Cmd::VertexStreamState, u32(payloads.size())));
      payloads.push_back(records(strides[k]));
      cmds.push_back(state(nvn::Cmd::VertexAttribState, u32(payloads.size())));
      payloads.push_back(records(attribs[k]));
      cmds.push_back(instanced(0, 8, 0, 1));
    }
    std::shared_ptr<nvn::CmdList> l = list(std::move(cmds));
    l->payloads = std::move(payloads);
    g_draws.clear();
    submit({l});
    ASSERT_EQ(g_draws.size(), 3u);
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(g_draws[k].count, want[k]) << "draw " << k;
  }
  nvn::replay::g_state.attribs.clear();
  nvn::replay::g_state.streams.clear();
  nvn::replay::g_state.vertex[0] = {};
}

u32 g_pipeline_binds = 0, g_viewports = 0;
PFN_vkCmdBindPipeline g_real_bind = nullptr;
PFN_vkCmdSetViewport g_real_viewport = nullptr;
void VKAPI_CALL count_bind(VkCommandBuffer cb, VkPipelineBindPoint point, VkPipeline pipeline) {
  ++g_pipeline_binds;
  g_real_bind(cb, point, pipeline);
}
void VKAPI_CALL count_viewport(VkCommandBuffer cb, u32 first, u32 count, const VkViewport* viewports) {
  ++g_viewports;
  g_real_viewport(cb, first, count, viewports);
}

// What a draw bound stays known to the next one: identical draws bind once.
TEST_F(Draws, IdenticalDrawsBindTheirStateOnce) {
  const u64 colour = texture(16, 16);
  submit({list({set_targets({colour}, 0), draw()})});  // its pipeline made
  g_pipeline_binds = g_viewports = 0;
  g_real_bind = vk::p_vkCmdBindPipeline;
  g_real_viewport = vk::p_vkCmdSetViewport;
  vk::p_vkCmdBindPipeline = count_bind;
  vk::p_vkCmdSetViewport = count_viewport;
  submit({list({set_targets({colour}, 0), draw(), draw(), draw()})});
  vk::p_vkCmdBindPipeline = g_real_bind;
  vk::p_vkCmdSetViewport = g_real_viewport;
  EXPECT_EQ(g_draws.size(), 4u);
  EXPECT_EQ(g_pipeline_binds, 1u);
  EXPECT_EQ(g_viewports, 1u);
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

// Binds handle 1 of a texture pool of its own (sampler 1) as the fragment stage's first
// sampler binding.
class SamplingDraws : public Draws {
 protected:
  void SetUp() override {
    Draws::SetUp();
    textures_ = 0x7D20000000 + 0x1000 * ++pools_;
    samplers_ = textures_ + 0x800;
    use_descriptor_pools(textures_, samplers_);
    nvn::replay::g_state.textures[1][0] = 1 | 1 << 20;
    nvn::register_info(samplers_, 1, nvn::SamplerInfo{});
  }
  void TearDown() override {
    nvn::replay::g_state.textures[1][0] = 0;
    Draws::TearDown();
  }
  void sample(u64 texture) {
    CPU cpu{};
    cpu.x[0] = textures_;
    cpu.x[1] = 1;
    cpu.x[2] = texture;
    nx::hle_lookup("nvnTexturePoolRegisterTexture")(cpu);
  }
  static u64 program() {
    static const u64 p = guest_program({NX_SPIRV(k_null_draw_vert), NX_SPIRV(k_sample_c2_frag)});
    return p;
  }
  static inline int pools_ = 0;
  u64 textures_ = 0, samplers_ = 0;
};

TEST_F(SamplingDraws, ATextureNotReadyEndsThePassUnderItsOwnCount) {
  const u64 target = texture(16, 16), fresh = texture(4, 4);
  // Targets no pass has drawn yet: the draw waits for its pipeline, so the next one has it.
  sample(texture(4, 4));
  submit({list({set_targets({texture(16, 16)}, 0), bind(program()), draw()})});
  sample(fresh);
  const u64 ends = nvn::pass_end_counts()[nvn::kEndDraw];
  submit({list({set_targets({target}, 0), bind(null_program()), draw(), bind(program()), draw()})});
  EXPECT_EQ(counted(nvn::replay::kStatUploadEnds), 1u);
  EXPECT_EQ(counted(nvn::replay::kStatTargetEnds), 0u);
  EXPECT_EQ(nvn::pass_end_counts()[nvn::kEndDraw] - ends, 1u);
  EXPECT_EQ(g_draws.size(), 3u);
}

// A draw that writes depth marks it written by the open pass: a later draw sampling that
// depth image ends the pass first, as for any texture the pass wrote.
TEST_F(SamplingDraws, DepthWrittenByTheOpenPassEndsItBeforeItIsSampled) {
  const u64 colour = texture(16, 16), depth = texture(16, 16, kDepth32, true);
  sample(depth);
  auto& ds = nvn::replay::g_state.depth_stencil;
  ds = {};
  ds.depth_test = 1;
  ds.depth_func = 8;  // always
  // Drawn once, so the next passes load the targets rather than start them fresh; and a
  // draw that only tests depth leaves it unwritten: sampling it ends nothing.
  submit({list({set_targets({colour}, depth), bind(null_program()), draw()})});
  submit({list({set_targets({colour}, depth), bind(null_program()), draw(), bind(program()), draw()})});
  EXPECT_EQ(counted(nvn::replay::kStatUploadEnds), 0u);
  ds.depth_write = 1;
  submit({list({set_targets({colour}, depth), bind(null_program()), draw(), bind(program()), draw()})});
  ds = {};
  EXPECT_EQ(counted(nvn::replay::kStatUploadEnds), 1u);
  EXPECT_EQ(counted(nvn::replay::kStatTargetEnds), 0u);
  EXPECT_EQ(g_draws.size(), 5u);
}

bool g_began_with_depth = false;
PFN_vkCmdBeginRendering g_real_begin = nullptr;
void VKAPI_CALL capture_begin(VkCommandBuffer cb, const VkRenderingInfo* info) {
  g_began_with_depth = info->pDepthAttachment != nullptr;
  g_real_begin(cb, info);
}

// A pass that samples its own depth image while neither testing nor writing it is begun
// without depth; the first case of the run is logged.
TEST_F(SamplingDraws, OwnDepthSampledWithTestsOffIsLeftOutOfThePass) {
  const u64 colour = texture(16, 16), depth = texture(16, 16, kDepth32, true);
  sample(depth);
  nvn::replay::g_state.depth_stencil = {};
  g_real_begin = vk::p_vkCmdBeginRendering;
  vk::p_vkCmdBeginRendering = capture_begin;
  const size_t log_before = run_log().size();
  for (int k = 0; k < 2; ++k) {
    g_began_with_depth = true;
    submit({list({set_targets({colour}, depth), bind(program()), draw()})});
    EXPECT_FALSE(g_began_with_depth) << k;
  }
  submit({list({set_targets({colour}, depth), bind(null_program()), draw()})});
  EXPECT_TRUE(g_began_with_depth) << "a draw that does not sample it keeps it";
  vk::p_vkCmdBeginRendering = g_real_begin;
  const std::string log = run_log().substr(log_before);
  const std::string line = "nvn: a pass samples its own unused depth image: drawn without it (#50)";
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "once per run";
}

}  // namespace
}  // namespace nx::test
