#include "nvn/resources/spirv_passes.h"
#include "tests/spirv/pass_test_util.h"

namespace nx::nvn {
namespace {

using namespace nx::test;

bool clamp(const std::vector<u32>& in, std::vector<u32>& out) { return clamp_uniform_indices(in, out, nullptr); }

TEST(UniformClamp, RunTimeIndicesIntoSetZeroBlocks) {
  std::vector<u32> in = fixture("uniform_clamp.frag"), out;
  u64 mask = 123;
  ASSERT_TRUE(clamp_uniform_indices(in, out, &mask));
  // fp_c8.v[i] (binding 5) and fp_c6.v[j] (binding 3); not the constant index, not set 1.
  EXPECT_EQ(mask, (1ull << 5) | (1ull << 3));
  std::string dis = expect_changed(clamp, in);
  EXPECT_EQ(count_of(dis, "UMin"), 2) << dis;
  // Both integer types get a 4095 constant even though each is used once.
  EXPECT_EQ(count_of(dis, "OpConstant %int 4095"), 1) << dis;
  EXPECT_EQ(count_of(dis, "OpConstant %uint 4095"), 1) << dis;
}

TEST(UniformClamp, ParameterIndexAndExistingConstant) {
  std::vector<u32> in = fixture("clamp_param"), out;
  u64 mask = 0;
  std::string dis = expect_changed(clamp, in, &out);
  EXPECT_EQ(count_of(dis, "UMin"), 1) << dis;
  clamp_uniform_indices(in, out, &mask);
  EXPECT_EQ(mask, 1ull << 9);
  // A module that already has the constants reuses them.
  std::vector<u32> again;
  ASSERT_TRUE(clamp_uniform_indices(out, again, nullptr));
  std::string dis2 = disassemble(again);
  EXPECT_EQ(count_of(dis2, "OpConstant %int 4095"), 1) << dis2;
  EXPECT_EQ(count_of(dis2, "OpConstant %uint 4095"), 1) << dis2;
  EXPECT_EQ(count_of(dis2, "UMin"), 2) << dis2;
  EXPECT_EQ(validate(again), "");
}

TEST(UniformClamp, LeftAlone) {
  u64 mask = 7;
  std::vector<u32> out;
  EXPECT_TRUE(clamp_uniform_indices(fixture("reflect_io.vert"), out, &mask));
  EXPECT_EQ(mask, 1u);  // vp_c5.m[bones.x] at binding 0
  EXPECT_FALSE(clamp_uniform_indices(fixture("two_entries"), out, &mask));      // no GLSL.std.450
  EXPECT_EQ(mask, 0u);
  expect_unchanged(clamp, fixture("locals.frag"));
}

}  // namespace
}  // namespace nx::nvn
