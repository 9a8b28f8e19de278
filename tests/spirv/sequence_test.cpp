#include <cstdlib>

#include "nvn/front/nvn_program.h"
#include "nvn/resources/spirv_passes.h"
#include "tests/spirv/pass_test_util.h"

namespace nx::nvn {
namespace {

using namespace nx::test;

std::unique_ptr<ShaderInfo> shader_of(const std::string& name, const char* key = "feedfacefeedface") {
  auto s = std::make_unique<ShaderInfo>();
  s->key = key;
  s->spirv = fixture(name);
  std::string err;
  EXPECT_TRUE(reflect_spirv(s->spirv.data(), s->spirv.size(), s->reflection, &err)) << name << ": " << err;
  s->stage = s->reflection.stage;
  return s;
}

TEST(SpirvSequence, EmptyModuleAndTheIntegerInputFlag) {
  ShaderInfo empty;
  bool flag = true;
  EXPECT_TRUE(patched_spirv(&empty, nullptr, 0, &flag).empty());
  EXPECT_FALSE(flag);

  auto vs = shader_of("int_inputs.vert");
  u8 zero[16] = {}, kinds[16] = {};
  kinds[2] = 1;
  flag = true;
  patched_spirv(vs.get(), nullptr, 0, &flag);
  EXPECT_FALSE(flag);
  flag = true;
  patched_spirv(vs.get(), zero, 0, &flag);
  EXPECT_FALSE(flag);
  std::vector<u32> out = patched_spirv(vs.get(), kinds, 0, &flag);
  EXPECT_TRUE(flag);
  EXPECT_EQ(validate(out), "");
  EXPECT_NE(disassemble(out).find("%bone_u = OpVariable %_ptr_Input_v4uint"), std::string::npos);
}

TEST(SpirvSequence, SharedMemoryOnlyForComputeWithASize) {
  auto cs = shader_of("shared_memory.comp", "00000000000c0de1");
  testing::internal::CaptureStderr();
  cs->shared_memory_size = 4096;
  std::vector<u32> out = patched_spirv(cs.get(), nullptr, 0, nullptr);
  cs->shared_memory_size = 0;
  std::vector<u32> same = patched_spirv(cs.get(), nullptr, 0, nullptr);
  cs->shared_memory_size = 49152;
  patched_spirv(cs.get(), nullptr, 0, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "nvn/vk: shader 00000000000c0de1: shared memory declared as 4096 bytes"), 1) << err;
  EXPECT_EQ(count_of(err, "shared memory declared"), 1) << err;
  EXPECT_NE(disassemble(out).find("OpConstant %uint 1024"), std::string::npos);
  EXPECT_EQ(disassemble(same).find("OpConstant %uint 1024"), std::string::npos);

  // A vertex stage never runs the resize, whatever its size says.
  auto vs = shader_of("reflect_io.vert");
  vs->shared_memory_size = 4;
  testing::internal::CaptureStderr();
  patched_spirv(vs.get(), nullptr, 0, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("shared memory"), std::string::npos);
}

TEST(SpirvSequence, UnwrittenInputsLogTheirOutcome) {
  auto fs = shader_of("unwritten.frag", "0000000000000f50");
  auto half = shader_of("unwritten_half.frag", "0000000000000f16");
  testing::internal::CaptureStderr();
  std::vector<u32> out = patched_spirv(fs.get(), nullptr, 0x12, nullptr);
  patched_spirv(half.get(), nullptr, 0x4, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nvn/vk: shader 0000000000000f50: inputs 0x12 not written by the vertex stage read (0, 0, 0, 1)"),
            std::string::npos) << err;
  EXPECT_NE(err.find("nvn/vk: shader 0000000000000f16: inputs 0x4 not written by the vertex stage, left as they are"),
            std::string::npos) << err;
  EXPECT_EQ(validate(out), "");
}

TEST(SpirvSequence, BindingMasks) {
  auto far = shader_of("written_far.comp");
  auto param = shader_of("store_param");
  auto written = shader_of("written.comp");
  auto uniforms = shader_of("uniform_clamp.frag");
  EXPECT_EQ(written_storage_bindings(param.get()), ~0ull);
  EXPECT_EQ(written_storage_bindings(far.get()), 0u);
  EXPECT_EQ(written_storage_bindings(written.get()), (1ull << 2) | (1ull << 5) | (1ull << 60));
  EXPECT_EQ(dynamic_uniform_bindings(uniforms.get()), (1ull << 3) | (1ull << 5));
  EXPECT_EQ(dynamic_uniform_bindings(written.get()), 0u);  // storage buffers are never clamped
  EXPECT_EQ(written_storage_bindings(nullptr), 0u);

  // Once stored in the record, the stored masks are the answer.
  uniforms->masks_valid = 1;
  uniforms->dynamic_uniform_mask = 0x40;
  uniforms->written_storage_mask = 0x80;
  EXPECT_EQ(dynamic_uniform_bindings(uniforms.get()), 0x40u);
  EXPECT_EQ(written_storage_bindings(uniforms.get()), 0x80u);
}

TEST(SpirvSequence, AShaderAtAFreedShadersAddressGetsItsOwnMasks) {
  alignas(ShaderInfo) unsigned char storage[sizeof(ShaderInfo)];
  auto* first = new (storage) ShaderInfo;
  first->spirv = fixture("store_param");
  EXPECT_EQ(written_storage_bindings(first), ~0ull);
  EXPECT_EQ(dynamic_uniform_bindings(first), 0u);
  first->~ShaderInfo();
  auto* second = new (storage) ShaderInfo;
  second->spirv = fixture("uniform_clamp.frag");
  EXPECT_EQ(written_storage_bindings(second), 0u);
  EXPECT_EQ(dynamic_uniform_bindings(second), (1ull << 3) | (1ull << 5));
  second->~ShaderInfo();
}

TEST(SpirvSequence, SwitchesOfTheSequence) {
  auto vs = shader_of("init_outputs.vert");
  std::vector<u32> out = patched_spirv(vs.get(), nullptr, 0, nullptr);
  bool init_on = !std::getenv("NX_INIT_VS_OUTPUTS");
  EXPECT_EQ(count_of(disassemble(out), "OpConstantComposite %v4float") == 2, init_on);
  ShaderInfo s;
  EXPECT_EQ(note_int_texture(&s, 1, 1), !std::getenv("NX_INT_TEXTURES"));
}

// Every fixture through the whole sequence, with every pass given something to do.
TEST(SpirvSequence, CorpusStaysValid) {
  std::vector<std::string> names = fixture_names();
  int modules = 0, changed = 0;
  for (const std::string& name : names) {
    // Reflection-only inputs: a float handle, and an array of arrays of samplers.
    if (name == "bad_float_ptr" || name == "reflect_bindings.frag") continue;
    SCOPED_TRACE(name);
    auto s = shader_of(name);
    ASSERT_EQ(validate(s->spirv), "") << "fixture itself invalid";
    s->shared_memory_size = 256;
    note_int_texture(s.get(), 3, 1);
    note_int_texture(s.get(), 6, 2);
    u8 kinds[16] = {};
    kinds[2] = 1;
    kinds[3] = 2;
    ShaderReflection none;
    u32 mask = s->stage == kStageFragment ? unwritten_inputs(none, s->reflection) & ~1u : 0;
    std::vector<u32> out = patched_spirv(s.get(), s->stage == kStageVertex ? kinds : nullptr, mask, nullptr);
    EXPECT_EQ(validate(out), "");
    ShaderReflection again;
    std::string err;
    EXPECT_TRUE(reflect_spirv(out.data(), out.size(), again, &err)) << err;
    ++modules;
    changed += out != s->spirv;
  }
  EXPECT_GE(modules, 20);
  if (!std::getenv("NX_KEEP_UNUSED_DECLS")) EXPECT_GE(changed, modules / 2);
}

}  // namespace
}  // namespace nx::nvn
