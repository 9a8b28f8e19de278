// Pipeline state translation: vertex input, depth and stencil rules, depth bias,
// attachment formats and bounded guest counts.
#include <gtest/gtest.h>

#include <cstring>

#include <mutex>

#include "attribs_vert.h"
#include "colour_frag.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_pipeline_build.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "tests/pipelines/pl_fixture.h"

namespace nx::nvn {
namespace {

// Each test gets the device up and the GPU lock held: lock_ is constructed with the fixture,
// before SetUp runs, and released only when the fixture is destroyed after the test.
class Build : public ::testing::Test {
 protected:
  void SetUp() override {
    test::device_up();
    // Two shaders from embedded binaries under fixed ids; the log lines checked below name these
    // ids.
    vs_ = test::shader("b000000000000001", k_attribs_vert, sizeof k_attribs_vert);
    fs_ = test::shader("b000000000000002", k_colour_frag, sizeof k_colour_frag);
  }
  // A minimal buildable key: both shaders, one RGBA8 colour target, no depth target and no
  // attributes; the tests change fields of a copy.
  PipelineKey key() {
    PipelineKey k{};
    k.vs = vs_.get();
    k.fs = fs_.get();
    k.topology = 4;
    k.polygon.polygon_mode = 2;
    k.color_count = 1;
    k.color_formats[0] = VK_FORMAT_R8G8B8A8_UNORM;
    return k;
  }
  std::shared_ptr<PipelineBuild> build(const PipelineKey& k) {
    // The layout is taken from both shaders' reflection, so edits made to vs_->reflection before
    // the build take effect.
    return make_build(k, program_layout({vs_.get(), fs_.get()}));
  }
  std::lock_guard<std::recursive_mutex> lock_{gpu_lock()};
  std::unique_ptr<ShaderInfo> vs_, fs_;
};

TEST_F(Build, InputsWithoutAnAttributeReadTheZeroStream) {
  // Inputs at locations 0, 1 and 5; two attributes, one of them from stream 15.
  vs_->reflection.inputs.push_back(vs_->reflection.inputs[0]);
  // A third shader input, copied from the first and moved to location 5; no key attribute is aimed
  // at it.
  vs_->reflection.inputs.back().location = 5;
  PipelineKey k = key();
  k.attribs[0] = {46, 4, 2};
  k.attribs[1] = {46, 0, 15};
  // attrib_count is 3 while only attribs[0] and [1] are set, so attribs[2] stays zero-filled from
  // key().
  k.attrib_count = 3;
  // Stream 2 has stride 48 and a second field of 1, which the binding checks below show as
  // instance rate.
  k.streams[2] = {48, 1};
  auto b = build(k);
  // One attribute for each shader input, not for each key entry: location 0 reads stream 2 at
  // offset 4, while location 1 and the unmatched location 5 both read stream 15 at offset 0.
  ASSERT_EQ(b->attributes.size(), 3u);
  for (const auto& a : b->attributes) {
    if (a.location == 0) {
      EXPECT_EQ(a.binding, 2u);
      EXPECT_EQ(a.format, VK_FORMAT_R32G32B32A32_SFLOAT);
      EXPECT_EQ(a.offset, 4u);
    } else {
      EXPECT_EQ(a.binding, 15u) << a.location;
      EXPECT_EQ(a.format, VK_FORMAT_R32G32B32A32_SFLOAT);
      EXPECT_EQ(a.offset, 0u);
    }
  }
  ASSERT_EQ(b->bindings.size(), 2u);
  EXPECT_EQ(b->bindings[0].binding, 2u);
  EXPECT_EQ(b->bindings[0].stride, 48u);
  EXPECT_EQ(b->bindings[0].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
  // Stream 15 never got a stride in the key, so its binding has stride 0 and every vertex reads
  // the same element.
  EXPECT_EQ(b->bindings[1].binding, 15u);
  EXPECT_EQ(b->bindings[1].stride, 0u);
  EXPECT_EQ(b->bindings[1].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
}

TEST_F(Build, GuestCountsAreBounded) {
  PipelineKey k = key();
  // Counts past the limits: colour targets are cut to 8, and attributes follow the shader's two
  // inputs rather than the 40 asked for.
  k.attrib_count = 40;
  k.color_count = 12;
  for (auto& a : k.attribs) a = {46, 0, 0};
  auto b = build(k);
  EXPECT_EQ(b->blend_state.attachmentCount, 8u);
  EXPECT_EQ(b->rendering.colorAttachmentCount, 8u);
  EXPECT_EQ(b->attributes.size(), 2u);
}

TEST_F(Build, DepthStencilRules) {
  struct Case {
    const char* what;
    u32 depth_format;
    u8 test, write, stencil;
    u32 func;
    VkCompareOp op;
    VkFormat depth, stencil_format;
  };
  // func 3 becomes EQUAL only while depth writes are on and LESS_OR_EQUAL without them; with
  // depth_format 0 every enable is off and both attachment formats are UNDEFINED, a combined
  // format fills both attachment formats, and S8_UINT fills only the stencil one.
  const Case cases[] = {
      {"equal with writes", VK_FORMAT_D32_SFLOAT, 1, 1, 0, 3, VK_COMPARE_OP_EQUAL, VK_FORMAT_D32_SFLOAT,
       VK_FORMAT_UNDEFINED},
      {"equal without writes", VK_FORMAT_D32_SFLOAT, 1, 0, 0, 3, VK_COMPARE_OP_LESS_OR_EQUAL, VK_FORMAT_D32_SFLOAT,
       VK_FORMAT_UNDEFINED},
      {"no depth target", 0, 1, 1, 1, 2, VK_COMPARE_OP_LESS, VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED},
      {"depth and stencil", VK_FORMAT_D32_SFLOAT_S8_UINT, 1, 1, 1, 2, VK_COMPARE_OP_LESS,
       VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
      {"stencil only", VK_FORMAT_S8_UINT, 0, 0, 1, 8, VK_COMPARE_OP_ALWAYS, VK_FORMAT_UNDEFINED, VK_FORMAT_S8_UINT},
  };
  for (const Case& c : cases) {
    PipelineKey k = key();
    k.depth_format = c.depth_format;
    k.depth_stencil.depth_test = c.test;
    k.depth_stencil.depth_write = c.write;
    k.depth_stencil.stencil_test = c.stencil;
    k.depth_stencil.depth_func = c.func;
    auto b = build(k);
    // Enables may be on only when a depth or stencil target exists.
    const bool on = c.depth_format != 0;
    EXPECT_EQ(b->depth_stencil_state.depthTestEnable, on && c.test) << c.what;
    EXPECT_EQ(b->depth_stencil_state.depthWriteEnable, on && c.write) << c.what;
    EXPECT_EQ(b->depth_stencil_state.stencilTestEnable, on && c.stencil) << c.what;
    EXPECT_EQ(b->depth_stencil_state.depthCompareOp, c.op) << c.what;
    EXPECT_EQ(b->rendering.depthAttachmentFormat, c.depth) << c.what;
    EXPECT_EQ(b->rendering.stencilAttachmentFormat, c.stencil_format) << c.what;
  }
}

TEST_F(Build, DepthBiasFollowsThePolygonMode) {
  PipelineKey k = key();
  // With polygon_mode 2, offset bit 4 turns bias on and bit 1 does not; with mode 0, bit 1 does,
  // so the bit that counts follows the mode.
  k.polygon.offset_enables = 4;
  EXPECT_EQ(raster_depth_state(k).depth_bias_enable, 1u);
  k.polygon.offset_enables = 1;  // point offset only: the equal-slack rule decides (off here)
  EXPECT_EQ(raster_depth_state(k).depth_bias_enable, 0u);
  k.polygon.polygon_mode = 0;
  EXPECT_EQ(raster_depth_state(k).depth_bias_enable, 1u);
  k.polygon.polygon_mode = 7;  // above fill counts as fill
  k.polygon.offset_enables = 4;
  EXPECT_EQ(raster_depth_state(k).depth_bias_enable, 1u);
  // The same rule reaches the built pipeline: mode 7 becomes VK_POLYGON_MODE_FILL.
  EXPECT_EQ(build(k)->raster.polygonMode, VK_POLYGON_MODE_FILL);
}

// Draws repeat their state, and each one's culling, depth and stencil state follows any
// one field of its key changing from the draw's before, and back.
TEST_F(Build, RasterDepthStateFollowsEachFieldOfTheKey) {
  PipelineKey base = key();
  // The base has a depth target, so fields that need one can show their effect.
  base.depth_format = VK_FORMAT_D32_SFLOAT;
  base.polygon.polygon_mode = 2;
  const struct Case {
    const char* what;
    void (*change)(PipelineKey&);
    bool needs_depth;  // a test on only with a depth target
  } cases[] = {
      {"cull face", [](PipelineKey& k) { k.polygon.cull_face = 2; }, false},
      {"front face", [](PipelineKey& k) { k.polygon.front_face = 1; }, false},
      {"fill offset", [](PipelineKey& k) { k.polygon.offset_enables = 4; }, false},
      {"depth test", [](PipelineKey& k) { k.depth_stencil.depth_test = 1; }, true},
      {"depth write", [](PipelineKey& k) { k.depth_stencil.depth_write = 1; }, true},
      {"depth function", [](PipelineKey& k) { k.depth_stencil.depth_func = 5; }, false},
      {"stencil test", [](PipelineKey& k) { k.depth_stencil.stencil_test = 1; }, true},
      {"front stencil pass", [](PipelineKey& k) { k.depth_stencil.pass_front = 2; }, false},
      {"back stencil function", [](PipelineKey& k) { k.depth_stencil.stencil_func_back = 3; }, false},
  };
  // memcmp compares every byte, padding included, so raster_depth_state must give identical bytes
  // for equal keys.
  const RasterDepthState was = raster_depth_state(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PipelineKey k = base;
    c.change(k);
    // Without a depth target these fields must make no difference at all.
    if (c.needs_depth) {
      k.depth_format = 0;
      const RasterDepthState without = raster_depth_state(k);
      EXPECT_EQ(std::memcmp(&without, &was, sizeof was), 0);
      k.depth_format = base.depth_format;
    }
    const RasterDepthState now = raster_depth_state(k);
    // Any single changed field gives a different state.
    EXPECT_NE(std::memcmp(&now, &was, sizeof was), 0);
    // Computing the base again gives the first result, so nothing carries over from the changed
    // key.
    const RasterDepthState back = raster_depth_state(base);
    EXPECT_EQ(std::memcmp(&back, &was, sizeof was), 0);
  }
}

// NVN blend factors: 7 DST_ALPHA, 8 ONE_MINUS_DST_ALPHA, 11 SRC_ALPHA_SATURATE, 5 SRC_ALPHA.
PipelineKey emulated_r11g11b10(PipelineKey k) {
  // Bit 0 marks colour target 0 as the emulated format.
  k.ufloat_mask = 1;
  k.blend[0] = {0, 7, 8, 11, 5, 1, 1};
  k.alpha_to_coverage = 1;
  return k;
}

TEST_F(Build, R11G11B10FactorsAndAlphaToCoverage) {
  // Without the switches the emulated target gets ONE and ZERO for colour and ZERO and SRC_ALPHA
  // for alpha in place of the key's factors; alpha to coverage stays on and is logged once, and no
  // pipeline trace is written.
  auto b = build(emulated_r11g11b10(key()));
  EXPECT_EQ(b->blend_attachments[0].srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(b->blend_attachments[0].dstColorBlendFactor, VK_BLEND_FACTOR_ZERO);
  EXPECT_EQ(b->blend_attachments[0].srcAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
  EXPECT_EQ(b->blend_attachments[0].dstAlphaBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
  EXPECT_TRUE(b->multisample.alphaToCoverageEnable);
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: alpha to coverage: fs b000000000000002\n"), 1);
  EXPECT_EQ(test::count_of(test::run_log(), "new pipeline"), 0);
}

// NX_R11G11B10_RAW, NX_NO_ALPHA_TO_COVERAGE and NX_TRACE_PIPELINES set.
using BuildSwitches = Build;

TEST_F(BuildSwitches, RawFactorsNoAlphaToCoverageAndTraces) {
  PipelineKey k = emulated_r11g11b10(key());
  // One attribute, format 46 from stream 3 at offset 8: the trace prints it as 0:2e/s3+8 and
  // prints the other input, which has no attribute, as 1:0/s0+0.
  k.attribs[0] = {46, 8, 3};
  k.attrib_count = 1;
  k.streams[3] = {16, 0};
  auto b = build(k);
  EXPECT_EQ(b->blend_attachments[0].srcColorBlendFactor, VK_BLEND_FACTOR_DST_ALPHA);
  EXPECT_EQ(b->blend_attachments[0].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA);
  EXPECT_EQ(b->blend_attachments[0].srcAlphaBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE);
  EXPECT_FALSE(b->multisample.alphaToCoverageEnable);
  // A second build of the same key logs the alpha-to-coverage and new-pipeline lines again, but
  // not the input trace, which appears once for this vs.
  build(k);
  const std::string log = test::run_log();
  EXPECT_EQ(test::count_of(log, "nvn/vk: alpha to coverage (off): fs b000000000000002\n"), 2);
  EXPECT_EQ(test::count_of(log, "nvn/vk: new pipeline vs b000000000000001 fs b000000000000002\n"), 2);
  EXPECT_EQ(test::count_of(log, "nvn/vk: vs b000000000000001 inputs (location:format/stream+offset) 0:2e/s3+8 1:0/s0+0\n"), 1);
}

}  // namespace
}  // namespace nx::nvn
