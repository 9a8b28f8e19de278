#include "nvn/front/nvn_program.h"
#include "nvn/resources/spirv_passes.h"
#include "tests/spirv/pass_test_util.h"

namespace nx::nvn {
namespace {

using namespace nx::test;

Pass resize(u32 size) {
  return [size](const std::vector<u32>& in, std::vector<u32>& out) { return resize_shared_memory(in, size, out); };
}
Pass unwritten(u32 mask) {
  return [mask](const std::vector<u32>& in, std::vector<u32>& out) { return default_unwritten_inputs(in, mask, out); };
}

TEST(SharedMemory, ShrinksToTheDeclaredSize) {
  std::vector<u32> in = fixture("shared_memory.comp"), out;
  std::string dis = expect_changed(resize(4096), in, &out);
  EXPECT_NE(dis.find("OpConstant %uint 1024"), std::string::npos) << dis;
  EXPECT_NE(dis.find("%scratch = OpVariable %_ptr_Workgroup__arr_uint"), std::string::npos) << dis;
  EXPECT_EQ(out[3], in[3] + 3);
  dis = expect_changed(resize(10), in);
  EXPECT_NE(dis.find("OpConstant %uint 3\n"), std::string::npos) << dis;
}

TEST(SharedMemory, LeftAlone) {
  expect_unchanged(resize(49152), fixture("shared_memory.comp"));  // equal
  expect_unchanged(resize(60000), fixture("shared_memory.comp"));  // larger
  expect_unchanged(resize(0), fixture("shared_memory.comp"));
  expect_unchanged(resize(64), fixture("shared_two.comp"));
  expect_unchanged(resize(64), fixture("shared_float.comp"));
  expect_unchanged(resize(64), fixture("shared_whole.comp"));
  expect_unchanged(resize(64), fixture("reflect_io.vert"));
}

ShaderReflection reflect_fixture(const std::string& name) {
  std::vector<u32> w = fixture(name);
  ShaderReflection r;
  EXPECT_TRUE(reflect_spirv(w.data(), w.size(), r, nullptr));
  return r;
}

TEST(UnwrittenInputs, MaskFromReflection) {
  ShaderReflection vs, fs;
  auto io = [](s32 loc, u32 locations) {
    ShaderIo x;
    x.location = loc;
    x.locations = locations;
    x.array_count = locations;
    return x;
  };
  fs.inputs = {io(3, 2), io(31, 4), io(7, 1)};
  EXPECT_EQ(unwritten_inputs(vs, fs), (1u << 3) | (1u << 4) | (1u << 31) | (1u << 7));
  vs.outputs = {io(7, 1), io(4, 1)};
  EXPECT_EQ(unwritten_inputs(vs, fs), (1u << 3) | (1u << 31));
  EXPECT_EQ(unwritten_inputs(static_cast<const ShaderInfo*>(nullptr), nullptr), 0u);

  // A vertex stage writing a matrix and a 64-bit vector covers every location they take.
  ShaderReflection frag = reflect_fixture("reflect_bindings.frag");
  ShaderReflection wide;
  wide.outputs = {io(0, 5), io(5, 4), io(9, 2), io(11, 1)};
  EXPECT_EQ(unwritten_inputs(wide, frag), 0u);
  EXPECT_EQ(unwritten_inputs(reflect_fixture("reflect_io.vert"), frag),
            (0xFu << 5) | (3u << 9) | (1u << 11));  // extra[3] covers 2 to 4
}

TEST(UnwrittenInputs, InputsOfSeveralTypesBecomePrivateConstants) {
  // color (vec4 at 1), cell (ivec2 at 2, its types declared after color), fade (float at 3).
  std::vector<u32> in = fixture("unwritten.frag"), out;
  std::string dis = expect_changed(unwritten(0xE), in, &out);
  EXPECT_NE(dis.find("%color = OpVariable %_ptr_Private_v4float Private"), std::string::npos) << dis;
  EXPECT_NE(dis.find("%cell = OpVariable %_ptr_Private_v2int Private"), std::string::npos) << dis;
  EXPECT_NE(dis.find("%fade = OpVariable %_ptr_Private_float Private"), std::string::npos) << dis;
  EXPECT_EQ(dis.find("OpDecorate %color"), std::string::npos);
  EXPECT_EQ(dis.find("OpDecorate %cell"), std::string::npos);  // Flat goes too
  EXPECT_NE(dis.find("OpEntryPoint Fragment %main \"main\" %o %normal %kept\n"), std::string::npos) << dis;
  EXPECT_NE(dis.find("%kept"), std::string::npos);
  // 3 ids per variable; private pointers: float, v4float, int, v2int.
  EXPECT_EQ(out[3], in[3] + 9 + 4);

  // SPIR-V 1.6 keeps the interface list.
  dis = expect_changed(unwritten(0x2), fixture("unwritten_v13.frag"));
  EXPECT_NE(dis.find("OpEntryPoint Fragment %main \"main\" %o %color"), std::string::npos) << dis;
}

TEST(UnwrittenInputs, LeftAlone) {
  expect_unchanged(unwritten(0), fixture("unwritten.frag"));
  expect_unchanged(unwritten(1u << 6), fixture("unwritten.frag"));  // nothing at 6
  expect_unchanged(unwritten(0x6), fixture("unwritten_half.frag"));  // 16-bit input at 2
  expect_unchanged(unwritten(0x3), fixture("reflect_io.vert"));      // not a fragment stage
}

}  // namespace
}  // namespace nx::nvn
