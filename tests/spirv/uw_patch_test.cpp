// The two ultrawide rewrites over GLSL fixtures: every changed module passes spirv-val,
// ids grow exactly as the inserted code needs, and shaders of other shapes are declined.
#include <iterator>
#include <map>
#include <sstream>

#include "game/uw_shader_patch.h"
#include "tests/spirv/pass_test_util.h"

namespace nx::nvn {
namespace {

using namespace nx::test;

bool x_scale(const std::vector<u32>& in, std::vector<u32>& out) { return patch_x_scale(in, out, 0.75f, 0.125f); }

// The sequence x * scale + offset before each of main's two returns, through the block's
// member; the bound grows by the two constants, six ids per return and what was missing.
TEST(UwXScale, PerVertexBlockPatchedAtEveryReturn) {
  const std::vector<u32> in = fixture("uw_position_block.vert");
  const std::string before = disassemble(in);
  std::vector<u32> out;
  const std::string dis = expect_changed(x_scale, in, &out);
  EXPECT_EQ(count_of(dis, "OpFMul %float"), 2) << dis;
  EXPECT_EQ(count_of(dis, "OpCompositeInsert %v4float"), 2);
  EXPECT_EQ(count_of(dis, "OpConstant %float 0.75"), 1);
  EXPECT_EQ(count_of(dis, "OpConstant %float 0.125"), 1);
  EXPECT_EQ(count_of(dis, "OpAccessChain %_ptr_Output_v4float %_") - count_of(before, "OpAccessChain %_ptr_Output_v4float %_"), 2)
      << dis;
  const u32 missing = (before.find("OpTypePointer Output %v4float") == std::string::npos) +
                      (before.find("OpTypeInt 32 0") == std::string::npos) +
                      (before.find("OpConstant %uint 0") == std::string::npos);
  EXPECT_EQ(out[3], in[3] + 2 + 6 * 2 + missing);
  // Each store of the new position comes right before a return.
  for (size_t at = dis.find("OpCompositeInsert"); at != std::string::npos; at = dis.find("OpCompositeInsert", at + 1)) {
    const size_t store = dis.find("OpStore", at), ret = dis.find("OpReturn", at);
    EXPECT_LT(store, ret);
    EXPECT_EQ(dis.find("Op", dis.find('\n', store)), dis.find("OpReturn", store)) << dis;
  }
}

// A plain Position output is loaded and stored directly: five ids per return.
TEST(UwXScale, PlainPositionOutput) {
  const std::vector<u32> in = fixture("uw_position_plain.vert");
  std::vector<u32> out;
  const std::string dis = expect_changed(x_scale, in, &out);
  EXPECT_EQ(out[3], in[3] + 2 + 5);
  EXPECT_EQ(count_of(dis, "OpStore %gl_Position"), 2) << dis;
}

// The .y divisor, a constant divisor and modules of other shapes are left alone.
TEST(UwPatches, OtherShapesDecline) {
  const std::vector<u32> whole = fixture("uw_fragcoord.frag");
  const std::vector<u32> header(whole.begin(), whole.begin() + 5);
  for (const char* name : {"uw_fragcoord.frag", "uw_no_position.vert", "locals.frag"}) {
    SCOPED_TRACE(name);
    expect_unchanged(x_scale, fixture(name));
  }
  for (const char* name : {"uw_fragcoord_y.frag", "uw_fragcoord_const.frag", "uw_position_block.vert", "locals.frag"}) {
    SCOPED_TRACE(name);
    expect_unchanged(patch_fragcoord_x_scale, fixture(name));
  }
  expect_unchanged(x_scale, header);
  expect_unchanged(patch_fragcoord_x_scale, header);
  // The last instruction (OpFunctionEnd) claims a word past the end.
  std::vector<u32> cut = fixture("uw_position_block.vert");
  cut.back() = (2u << 16) | 56;
  expect_unchanged(x_scale, cut);
  cut = whole;
  cut.back() = (2u << 16) | 56;
  expect_unchanged(patch_fragcoord_x_scale, cut);
}

// gl_FragCoord.x over the support block's (5, 0) becomes gl_FragCoord.x over (3, 2); the
// block's existing int type and float pointer are reused, 3 and 2 declared.
TEST(UwFragCoord, DivisorRedirected) {
  const std::vector<u32> in = fixture("uw_fragcoord.frag");
  std::vector<u32> out;
  const std::string dis = expect_changed(patch_fragcoord_x_scale, in, &out);
  EXPECT_EQ(count_of(dis, "OpAccessChain %_ptr_Uniform_float %support %int_3 %int_2"), 1) << dis;
  EXPECT_EQ(out[3], in[3] + 2 + 2);
  // The division's divisor is loaded from the new chain.
  std::map<std::string, std::string> defined;  // id -> the rest of its line
  std::string divisor;
  std::istringstream lines(dis);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.size() >= 3 && w[1] == "=") defined[w[0]] = line.substr(line.find('=') + 2);
    if (w.size() == 6 && w[2] == "OpFDiv") divisor = w[5];
  }
  const std::string load = defined[divisor];
  ASSERT_EQ(load.rfind("OpLoad %float ", 0), 0u) << dis;
  EXPECT_EQ(defined[load.substr(14)], "OpAccessChain %_ptr_Uniform_float %support %int_3 %int_2") << dis;
}

// Every fixture through both passes: whatever changes is valid SPIR-V.
TEST(UwPatches, EveryFixtureStaysValid) {
  for (const std::string& name : fixture_names()) {
    SCOPED_TRACE(name);
    const std::vector<u32> in = fixture(name);
    std::vector<u32> out;
    if (x_scale(in, out)) EXPECT_EQ(validate(out), "");
    if (patch_fragcoord_x_scale(in, out)) EXPECT_EQ(validate(out), "");
  }
}

}  // namespace
}  // namespace nx::nvn
