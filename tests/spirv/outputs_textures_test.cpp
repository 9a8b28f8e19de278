#include "nvn/front/nvn_program.h"
#include "nvn/resources/spirv_passes.h"
#include "tests/spirv/pass_test_util.h"

namespace nx::nvn {
namespace {

using namespace nx::test;

TEST(VertexOutputs, FourFloatUserOutputsStartAsZeroZeroZeroOne) {
  std::vector<u32> in = fixture("init_outputs.vert"), out;
  std::string dis = expect_changed(init_vertex_outputs, in, &out);
  EXPECT_EQ(out[3], in[3] + 3);
  // o0 and o1 only (not the vec2, not the array, not gl_Position), right after the entry
  // block's label and locals, once.
  size_t main_at = dis.find("%main = OpFunction");
  ASSERT_NE(main_at, std::string::npos);
  std::string main_body = dis.substr(main_at);
  EXPECT_EQ(count_of(dis, "OpStore %o0 %"), 2) << dis;  // the shader's own and ours
  EXPECT_EQ(count_of(dis, "OpStore %o1 %"), 2) << dis;  // ours in main, the helper's own
  EXPECT_EQ(count_of(main_body.substr(0, main_body.find("OpLoad")), "OpStore"), 2) << main_body;
  EXPECT_EQ(count_of(dis, "OpConstantComposite %v4float"), 2);  // ours and the helper's vec4(2.0)
  std::string helper = dis.substr(dis.find("%helper_ = OpFunction"), main_at - dis.find("%helper_ = OpFunction"));
  EXPECT_EQ(count_of(helper, "OpStore"), 1) << helper;
}

TEST(VertexOutputs, LeftAlone) {
  expect_unchanged(init_vertex_outputs, fixture("unwritten.frag"));  // fragment stage
  expect_unchanged(init_vertex_outputs, fixture("cull_unused.vert"));  // no user outputs
  expect_unchanged(init_vertex_outputs, fixture("clip_z_plain"));  // its only output is a built-in
}

TEST(IntTextureRecords, KindsGenerationAndKey) {
  ShaderInfo shader;
  shader.key = "00000000000000aa";
  EXPECT_FALSE(note_int_texture(&shader, 3, 0));
  EXPECT_FALSE(note_int_texture(nullptr, 3, 1));
  EXPECT_EQ(int_texture_generation(&shader), 0u);
  EXPECT_EQ(int_texture_generation(nullptr), 0u);

  testing::internal::CaptureStderr();
  EXPECT_TRUE(note_int_texture(&shader, 7, 2));
  EXPECT_TRUE(note_int_texture(&shader, 3, 1));
  EXPECT_FALSE(note_int_texture(&shader, 3, 1));
  EXPECT_EQ(int_texture_generation(&shader), 2u);
  EXPECT_TRUE(note_int_texture(&shader, 3, 2));
  EXPECT_TRUE(note_int_texture(&shader, 3, 1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(int_texture_generation(&shader), 4u);
  EXPECT_EQ(int_texture_key(&shader), "3:1,7:2,");
  EXPECT_EQ(int_texture_kinds(&shader), (std::map<u32, u32>{{3, 1}, {7, 2}}));
  EXPECT_NE(err.find("nvn/vk: shader 00000000000000aa binding 7 samples a signed integer texture: declared as such"),
            std::string::npos) << err;
  EXPECT_NE(err.find("binding 3 samples an unsigned integer texture"), std::string::npos);

  EXPECT_EQ(vk_int_kind(41), 1u);   // R8G8B8A8_UINT
  EXPECT_EQ(vk_int_kind(108), 2u);  // R32G32B32A32_SINT
  EXPECT_EQ(vk_int_kind(27), 0u);   // R8G8B8_UINT: three components
  EXPECT_EQ(vk_int_kind(69), 0u);   // A2B10G10R10_SINT_PACK32
  EXPECT_EQ(vk_int_kind(127), 1u);  // S8_UINT
  EXPECT_EQ(vk_int_kind(37), 0u);
}

TEST(IntTextureRecords, AFreedShaderDoesNotHandItsRecordsOn) {
  alignas(ShaderInfo) unsigned char storage[sizeof(ShaderInfo)];
  auto* first = new (storage) ShaderInfo;
  note_int_texture(first, 5, 1);
  EXPECT_EQ(int_texture_key(first), "5:1,");
  first->~ShaderInfo();
  auto* second = new (storage) ShaderInfo;  // same address
  EXPECT_EQ(int_texture_key(second), "");
  EXPECT_TRUE(int_texture_kinds(second).empty());
  second->~ShaderInfo();
}

Pass with_kinds(std::map<u32, u32> kinds) {
  return [kinds](const std::vector<u32>& in, std::vector<u32>& out) { return patch_int_textures(in, kinds, out); };
}

TEST(IntTextures, SamplesBecomeIntegerAndAreCastBack) {
  std::vector<u32> in = fixture("int_textures_ok.frag"), out;
  // Binding 3 unsigned, 6 signed; binding 4 is a depth-compare sampler and stays float.
  std::string dis = expect_changed(with_kinds({{3, 1}, {6, 2}, {4, 1}}), in, &out);
  EXPECT_EQ(count_of(dis, "OpTypeImage %uint 2D 0 0 0 1 Unknown"), 1) << dis;
  EXPECT_EQ(count_of(dis, "OpTypeImage %int 2D 0 0 0 1 Unknown"), 1) << dis;
  EXPECT_EQ(count_of(dis, "OpImageSampleImplicitLod %v4uint"), 1) << dis;
  EXPECT_EQ(count_of(dis, "OpImageSampleExplicitLod %v4int"), 1) << dis;
  EXPECT_EQ(count_of(dis, "OpImageFetch %v4uint"), 1) << dis;
  EXPECT_EQ(count_of(dis, "OpImageGather %v4int"), 1) << dis;
  EXPECT_EQ(count_of(dis, "OpBitcast %v4float"), 4) << dis;
  EXPECT_EQ(count_of(dis, "OpImageSampleDrefImplicitLod %float"), 1) << dis;
  EXPECT_NE(dis.find("%shadow = OpVariable %_ptr_UniformConstant_"), std::string::npos);
}

TEST(IntTextures, LeftAlone) {
  std::vector<u32> ok = fixture("int_textures_ok.frag");
  expect_unchanged(with_kinds({}), ok);
  expect_unchanged(with_kinds({{3, 0}}), ok);
  expect_unchanged(with_kinds({{4, 1}}), ok);  // only the depth-compare sampler
  expect_unchanged(with_kinds({{9, 1}}), ok);  // no such binding
  // Set 1 binding 3 ("other") shares the binding number but not the set.
  std::vector<u32> out;
  ASSERT_TRUE(patch_int_textures(ok, {{3, 1}}, out));
  EXPECT_NE(disassemble(out).find("%other = OpVariable %_ptr_UniformConstant_"), std::string::npos);
  EXPECT_EQ(count_of(disassemble(out), "OpBitcast"), 2);  // tex_cb2_e's sample and fetch only

  // Types declared after the samplers: logged, no change. An array of samplers is never taken.
  testing::internal::CaptureStderr();
  expect_unchanged(with_kinds({{3, 1}, {5, 1}}), fixture("int_textures.frag"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nvn/vk: integer texture patch skipped: a type it would reuse is declared after the variables"),
            std::string::npos) << err;
  expect_unchanged(with_kinds({{5, 1}}), fixture("int_textures.frag"));
}

}  // namespace
}  // namespace nx::nvn
