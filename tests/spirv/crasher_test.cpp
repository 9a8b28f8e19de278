// Inputs the fuzzers once crashed on (tests/spirv/crashers): each runs through the same
// calls as its fuzz target ("reflect-" or "patch-" in the name) and must simply return.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "nvn/front/nvn_program.h"
#include "nvn/resources/shader_resources.h"
#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"
#include "tests/support/child.h"

namespace nx::nvn {
namespace {

std::vector<u32> words_of(const std::string& bytes, size_t skip) {
  std::vector<u32> w(bytes.size() > skip ? (bytes.size() - skip) / 4 : 0);
  if (!w.empty()) std::memcpy(w.data(), bytes.data() + skip, w.size() * 4);
  return w;
}

void run_reflect(const std::string& bytes) {
  std::vector<u32> w = words_of(bytes, 0);
  ShaderReflection r;
  std::string err;
  if (reflect_spirv(w.data(), w.size(), r, &err)) {
    std::vector<HarnessResource> recs;
    parse_harness_resources(describe_like_harness(r), recs);
    apply_harness(r, recs);
  }
  std::vector<HarnessResource> recs;
  if (parse_harness_resources(bytes, recs)) apply_harness(r, recs);
  std::unordered_map<std::string, std::string> table;
  parse_results_tsv(bytes, table);
}

void run_patch(const std::string& bytes) {
  if (bytes.size() < 4) return;
  u32 control;
  std::memcpy(&control, bytes.data(), 4);
  ShaderInfo shader;
  shader.key = "f0f0f0f0f0f0f0f0";
  for (u32 b = 0; b < 8; ++b) note_int_texture(&shader, b, 1 + (b & 1));
  shader.spirv = words_of(bytes, 4);
  shader.stage = ShaderStage(control & 3);
  shader.shared_memory_size = (control >> 2) & 0xFFFF;
  u8 kinds[16];
  for (int i = 0; i < 16; ++i) kinds[i] = u8((control >> (i % 8)) % 3);
  bool flag = false;
  patched_spirv(&shader, (control & 4) ? kinds : nullptr, control >> 8, &flag);
  std::vector<u32> out;
  patch_clip_z(shader.spirv, out);
  u64 mask;
  clamp_uniform_indices(shader.spirv, out, &mask);
  written_storage_bindings(&shader);
}

TEST(SpirvCrashers, EveryKeptInputReturns) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::string(NX_SOURCE_DIR) + "/tests/spirv/crashers")) {
    std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    std::string bytes = test::read_file(e.path().string());
    if (name.rfind("reflect-", 0) == 0) run_reflect(bytes);
    else run_patch(bytes);
    testing::internal::GetCapturedStderr();
    ++n;
  }
  EXPECT_GT(n, 0);
}

// A cut module: an interlock capability as the last, one-word instruction.
TEST(SpirvCrashers, OneWordInstructionAtTheEnd) {
  std::vector<u32> w = {spv::kMagic, 0x10000, 0, 10, 0, (1u << 16) | spv::OpCapability};
  std::vector<u32> out;
  EXPECT_FALSE(strip_unused_interlock(w, out));
  EXPECT_FALSE(zero_function_locals(w, out));
  EXPECT_FALSE(patch_int_textures(w, {{0, 1}}, out));
  ShaderReflection r;
  std::string err;
  EXPECT_FALSE(reflect_spirv(w.data(), w.size(), r, &err));
  EXPECT_EQ(err, "no OpEntryPoint");
}

// Forty levels of structs of two structs: one walk per type, not one per path.
TEST(SpirvCrashers, DeeplyNestedInterfaceStructs) {
  std::vector<u32> w = {spv::kMagic, 0x10000, 0, 200, 0};
  auto op = [&](u32 opcode, std::initializer_list<u32> ops) { spv::emit(w, opcode, ops); };
  op(spv::OpEntryPoint, {4, 1, 0x6e69616d, 0});
  op(spv::OpDecorate, {2, spv::kLocation, 0});
  op(spv::OpTypeFloat, {10, 32});
  op(spv::OpTypeStruct, {11, 10, 10});
  for (u32 i = 12; i < 52; ++i) op(spv::OpTypeStruct, {i, i - 1, i - 1});
  op(spv::OpTypePointer, {60, spv::kInput, 51});
  op(spv::OpVariable, {60, 2, spv::kInput});
  ShaderReflection r;
  std::string err;
  ASSERT_TRUE(reflect_spirv(w.data(), w.size(), r, &err)) << err;
  ASSERT_EQ(r.inputs.size(), 1u);
  EXPECT_EQ(r.inputs[0].locations, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace nx::nvn
