#include "nvn/resources/spirv_passes.h"
#include "tests/spirv/pass_test_util.h"

namespace nx::nvn {
namespace {

using namespace nx::test;

Pass with_kinds(std::array<u8, 16> kinds) {
  return [kinds](const std::vector<u32>& in, std::vector<u32>& out) { return patch_int_inputs(in, kinds.data(), out); };
}

TEST(IntInputs, VertexAttributeKinds) {
  EXPECT_EQ(vertex_int_kind(85), 0u);   // R32_UINT as a scaled format
  EXPECT_EQ(vertex_int_kind(104), 0u);  // R32G32B32A32_SINT as a scaled format
  EXPECT_EQ(vertex_int_kind(100), 0u);  // R8G8B8A8_SSCALED
  EXPECT_EQ(vertex_int_kind(106), 2u);  // A2B10G10R10_SINT_PACK32
  EXPECT_EQ(vertex_format_int_kind(98, 50), 1u);  // R32_UINT from a texture format
  EXPECT_EQ(vertex_format_int_kind(42, 40), 2u);  // R8G8B8A8_SINT
  EXPECT_EQ(vertex_format_int_kind(81, 40), 1u);  // R16G16_UINT
  EXPECT_EQ(vertex_format_int_kind(37, 37), 0u);  // R8G8B8A8_UNORM
}

TEST(IntInputs, UnsignedInputBecomesIntegerVectorWithBitcastLoads) {
  std::vector<u32> in = fixture("int_inputs.vert"), out;
  std::array<u8, 16> kinds{};
  kinds[2] = 1;
  std::string dis = expect_changed(with_kinds(kinds), in, &out);
  EXPECT_NE(dis.find("%bone_u = OpVariable %_ptr_Input_v4uint Input"), std::string::npos) << dis;
  EXPECT_NE(dis.find("OpAccessChain %_ptr_Input_uint %bone_u"), std::string::npos) << dis;
  EXPECT_EQ(count_of(dis, "OpLoad %v4uint %bone_u"), 1) << dis;
  EXPECT_EQ(count_of(dis, "OpBitcast %v4float"), 1);
  EXPECT_EQ(count_of(dis, "OpBitcast %float"), 1);
  EXPECT_NE(dis.find("%bone_s = OpVariable %_ptr_Input_v4float"), std::string::npos);
  // Two new pointer types and one id per rewritten load.
  EXPECT_EQ(out[3], in[3] + 2 + 2);
}

TEST(IntInputs, SignedAndUnsignedTogether) {
  std::array<u8, 16> kinds{};
  kinds[2] = 1;
  kinds[3] = 2;
  std::string dis = expect_changed(with_kinds(kinds), fixture("int_inputs.vert"));
  EXPECT_NE(dis.find("%bone_s = OpVariable %_ptr_Input_v4int Input"), std::string::npos) << dis;
  EXPECT_EQ(count_of(dis, "OpTypePointer Input %int\n"), 1);
  EXPECT_EQ(count_of(dis, "OpTypePointer Input %uint\n"), 1);
}

TEST(IntInputs, LeftAlone) {
  std::array<u8, 16> none{}, scalar{}, high{};
  scalar[4] = 1;  // a scalar float input is not a vec4 attribute
  high[15] = 1;   // location 16 never matches
  expect_unchanged(with_kinds(none), fixture("int_inputs.vert"));
  expect_unchanged(with_kinds(scalar), fixture("int_inputs.vert"));
  expect_unchanged(with_kinds(high), fixture("int_inputs.vert"));
  std::array<u8, 16> loc2{};
  loc2[2] = 1;
  expect_unchanged(with_kinds(loc2), fixture("int_input_late"));  // uint declared after the input
  expect_unchanged(with_kinds(loc2), fixture("reflect_bindings.frag"));  // no float vec4 input at 2
}

}  // namespace
}  // namespace nx::nvn
