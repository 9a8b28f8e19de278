// The in-place comparison behind the repeated-state lookup agrees with the byte key it
// stands in for, with library dynamic state on (the default here) and off.
#include <gtest/gtest.h>

#include "attribs_vert.h"
#include "colour_frag.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "tests/pipelines/pl_fixture.h"

namespace nx::nvn {
namespace {

// One edit to a pipeline key, together with whether library dynamic state is expected to make that
// edit leave the byte key unchanged.
struct Change {
  const char* what;
  bool dynamic;  // state that library dynamic state sets at draw time
  void (*apply)(PipelineKey&);
};

// The first five edits touch cull, front face, depth bias enable, depth test and stencil op state,
// which dynamic state moves to draw time. The other six are expected to change the byte key in
// every mode.
const Change kChanges[] = {
    {"cull face", true, [](PipelineKey& k) { k.polygon.cull_face = 2; }},
    {"front face", true, [](PipelineKey& k) { k.polygon.front_face = 1; }},
    {"depth bias enables", true, [](PipelineKey& k) { k.polygon.offset_enables = 4; }},
    {"depth test", true, [](PipelineKey& k) { k.depth_stencil.depth_test = 1; }},
    {"stencil pass op", true, [](PipelineKey& k) { k.depth_stencil.pass_back = 3; }},
    {"polygon mode", false, [](PipelineKey& k) { k.polygon.polygon_mode = 1; }},
    {"topology", false, [](PipelineKey& k) { k.topology = 5; }},
    {"blend factor", false, [](PipelineKey& k) { k.blend[0].src_color = 2; }},
    {"channel mask", false, [](PipelineKey& k) { k.channel_mask[0] = 7; }},
    {"colour format", false, [](PipelineKey& k) { k.color_formats[0] = 50; }},
    {"alpha to coverage", false, [](PipelineKey& k) { k.alpha_to_coverage = 1; }},
};

TEST(Keys, InPlaceComparisonAgreesWithTheByteKey) {
  test::device_up();
  auto vs = test::shader("b000000000000071", k_attribs_vert, sizeof k_attribs_vert);
  auto fs = test::shader("b000000000000072", k_colour_frag, sizeof k_colour_frag);
  PipelineKey a{};
  a.vs = vs.get();
  a.fs = fs.get();
  a.topology = 4;
  a.polygon.polygon_mode = 2;
  a.color_count = 1;
  a.color_formats[0] = 37;
  a.channel_mask[0] = 0xf;
  a.depth_stencil.depth_func = 4;
  PipelineKey na;
  const ByteKey<752> ka = byte_key(a, na);
  // The unchanged key must satisfy state_makes when checked against its own byte key from offset
  // 48 onward.
  EXPECT_TRUE(state_makes(a, ka.bytes + 48));
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.what);
    PipelineKey b = a;
    c.apply(b);
    PipelineKey nb;
    const bool same = byte_key(b, nb) == ka;
    // Cull face with dynamic state on should keep the byte key equal; topology should change it in
    // either mode.
    EXPECT_EQ(same, c.dynamic && gpl_dynamic_state());
    // The in-place comparison must reach the same verdict as the byte-key equality for every edit.
    EXPECT_EQ(state_makes(b, ka.bytes + 48), same);
  }
}

}  // namespace
}  // namespace nx::nvn
