#include <cstdlib>

#include "nvn/device/device_limits.h"
#include "nvn/front/nvn_program.h"
#include "nvn/resources/spirv_passes.h"
#include "tests/spirv/pass_test_util.h"

namespace nx::nvn {
namespace {

using namespace nx::test;

// The run with NX_TEST_CLIP_CULL_LIMIT set stands for a device with that limit; it must be
// in place before the first pass reads it.
const bool g_limit_set = [] {
  if (const char* v = std::getenv("NX_TEST_CLIP_CULL_LIMIT")) set_vk_max_clip_cull_distances(u32(std::atoi(v)));
  return true;
}();

bool switches_default() {
  return !std::getenv("NX_KEEP_UNUSED_DECLS") && !std::getenv("NX_ZERO_LOCALS") && !std::getenv("NX_TEST_CLIP_CULL_LIMIT");
}

TEST(Cleanup, FunctionLocalsGetNullInitialisers) {
  if (!switches_default()) GTEST_SKIP();
  std::vector<u32> in = fixture("locals.frag"), out;
  std::string dis = expect_changed(zero_function_locals, in, &out);
  // a, b and r share one float null; c gets a vec4 null.
  EXPECT_EQ(count_of(dis, "OpConstantNull %float"), 1) << dis;
  EXPECT_EQ(count_of(dis, "OpConstantNull %v4float"), 1) << dis;
  EXPECT_EQ(out[3], in[3] + 2);
  EXPECT_LT(dis.find("OpConstantNull"), dis.find("OpFunction"));
  EXPECT_EQ(count_of(dis, "OpVariable %_ptr_Function_float Function %"), count_of(disassemble(in), "OpVariable %_ptr_Function_float Function"));
}

TEST(Cleanup, OpaqueLocalsKeepNoInitialiser) {
  if (!switches_default()) GTEST_SKIP();
  std::string dis = expect_changed(zero_function_locals, fixture("opaque_local"));
  EXPECT_EQ(count_of(dis, "OpConstantNull"), 2) << dis;  // the module's own v2float and the float local's
  EXPECT_EQ(count_of(dis, "OpConstantNull %float"), 1) << dis;
}

TEST(Cleanup, InterlockDeclarationsGoWhenUnused) {
  if (!switches_default()) GTEST_SKIP();
  std::string dis = expect_changed(strip_unused_interlock, fixture("interlock_unused.frag"));
  EXPECT_EQ(dis.find("Interlock"), std::string::npos) << dis;
  EXPECT_EQ(dis.find("SPV_EXT_fragment_shader_interlock"), std::string::npos) << dis;
  expect_unchanged(strip_unused_interlock, fixture("interlock_used.frag"));
  expect_unchanged(strip_unused_interlock, fixture("locals.frag"));
}

TEST(Cleanup, UnusedCullDistanceOverTheLimit) {
  if (!switches_default()) GTEST_SKIP();
  std::vector<u32> in = fixture("cull_unused.vert"), out;
  std::string dis = expect_changed(drop_unused_cull_distance, in, &out);
  EXPECT_EQ(dis.find("CullDistance"), std::string::npos) << dis;
  EXPECT_EQ(out[3], in[3]);
  expect_unchanged(drop_unused_cull_distance, fixture("cull_used.vert"));
  expect_unchanged(drop_unused_cull_distance, fixture("reflect_io.vert"));  // 1 + 1 within 8
}

TEST(SpirvLimit9, CullDistanceWithinTheDeviceLimitStays) {
  if (!std::getenv("NX_TEST_CLIP_CULL_LIMIT")) GTEST_SKIP();
  expect_unchanged(drop_unused_cull_distance, fixture("cull_unused.vert"));
}

TEST(SpirvSwitch, KeepUnusedDeclsAndZeroLocalsOff) {
  if (!std::getenv("NX_KEEP_UNUSED_DECLS")) GTEST_SKIP();
  expect_unchanged(strip_unused_interlock, fixture("interlock_unused.frag"));
  expect_unchanged(drop_unused_cull_distance, fixture("cull_unused.vert"));
  expect_unchanged(zero_function_locals, fixture("locals.frag"));
}

TEST(ClipZ, PositionBlockPatchedAtEveryEntryReturn) {
  std::vector<u32> in = fixture("clip_z.vert"), out;
  std::string dis = expect_changed(patch_clip_z, in, &out);
  EXPECT_EQ(count_of(dis, "OpFAdd %float"), 2) << dis;  // two returns in main
  EXPECT_EQ(count_of(dis, "OpCompositeInsert %v4float"), 2);
  EXPECT_EQ(count_of(dis, "OpConstant %float 0.5"), 1);
  // The helper's returns are untouched: every FAdd lies inside main.
  EXPECT_GT(dis.find("OpFAdd %float"), dis.find("%main = OpFunction"));
  EXPECT_EQ(out[3], in[3] + 2 * 7 + 1);  // P L Z W S M V per return, and the half
}

TEST(ClipZ, PlainPositionVariable) {
  std::string dis = expect_changed(patch_clip_z, fixture("clip_z_plain"));
  EXPECT_EQ(count_of(dis, "OpAccessChain"), 0) << dis;
  EXPECT_EQ(count_of(dis, "OpFMul %float"), 1);
}

TEST(ClipZ, FragmentStagesAndTheSwitch) {
  expect_unchanged(patch_clip_z, fixture("locals.frag"));
  ShaderInfo info;
  info.key = "0123456789abcdef";
  std::vector<u32> words = fixture("locals.frag"), before = words;
  testing::internal::CaptureStderr();
  clip_z_module(&info, words);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(words, before);
  if (depth_remap()) {
    EXPECT_NE(err.find("nvn/vk: shader 0123456789abcdef: clip z not patched (no gl_Position found)"), std::string::npos);
    std::vector<u32> vs = fixture("clip_z.vert"), vs_before = vs;
    clip_z_module(&info, vs);
    EXPECT_NE(vs, vs_before);
  } else {
    EXPECT_EQ(err, "");
    std::vector<u32> vs = fixture("clip_z.vert"), vs_before = vs;
    clip_z_module(&info, vs);
    EXPECT_EQ(vs, vs_before);
  }
  EXPECT_EQ(depth_remap(), std::getenv("NX_CLIP_Z_PATCH") != nullptr);
}

}  // namespace
}  // namespace nx::nvn
