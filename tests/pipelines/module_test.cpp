// Shader modules per variant, compute pipelines per layout and the release of prepared
// modules.
#include <gtest/gtest.h>

#include <mutex>

#include "attribs_vert.h"
#include "fill_comp.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_module.h"
#include "one_select_frag.h"
#include "tests/pipelines/pl_fixture.h"
#include "two_selects_frag.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

// The count runs for the whole process and is never reset, so each test reads it into `before`
// first and checks only the difference its own calls made.
int g_modules_made = 0;
PFN_vkCreateShaderModule g_real_module = nullptr;
VkResult VKAPI_CALL counting_module(VkDevice d, const VkShaderModuleCreateInfo* info,
                                    const VkAllocationCallbacks* a, VkShaderModule* out) {
  // Every call is counted, including one whose creation then fails, before being forwarded to the
  // saved function.
  ++g_modules_made;
  return g_real_module(d, info, a, out);
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::device_up();
    // The slot is swapped only on the first SetUp. A second swap would save counting_module as the
    // real function, and it would then call itself without end.
    if (!g_real_module) {
      g_real_module = vk::p_vkCreateShaderModule;
      vk::p_vkCreateShaderModule = counting_module;
    }
  }
  // As a member, the lock is taken before SetUp runs and held until the fixture is destroyed. The
  // mutex is recursive, so this thread can lock it again.
  std::lock_guard<std::recursive_mutex> lock_{gpu_lock()};
};

// Both tables have 16 entries. kIntKinds differs from the all-zero table only in its second entry.
const u8 kFloatKinds[16] = {};
const u8 kIntKinds[16] = {0, 1};

using Modules = ModuleTest;

TEST_F(Modules, OneModulePerVariantAndAgainAfterRelease) {
  auto vs = test::shader("1000000000000001", k_attribs_vert, sizeof k_attribs_vert);
  const int before = g_modules_made;
  VkShaderModule plain = module_of(vs.get(), nullptr, 0, 0, 0);
  ASSERT_NE(plain, VK_NULL_HANDLE);
  // An all-zero table and a null table give the same module, and neither counts as a creation.
  EXPECT_EQ(module_of(vs.get(), kFloatKinds, 0, 0, 0), plain);  // all-float kinds are no kinds
  VkShaderModule ints = module_of(vs.get(), kIntKinds, 0, 0, 0);
  ASSERT_NE(ints, VK_NULL_HANDLE);
  EXPECT_NE(ints, plain);
  EXPECT_EQ(module_of(vs.get(), kIntKinds, 0, 0, 0), ints);
  // A scale of 1 changes nothing in the code but is its own variant.
  VkShaderModule scaled = module_of(vs.get(), nullptr, 0, 1.0f, 0.0f);
  EXPECT_NE(scaled, plain);
  // The three creations are plain, ints and scaled. The kFloatKinds lookup and the repeated
  // kIntKinds lookup return cached modules.
  EXPECT_EQ(g_modules_made - before, 3);
  // The message is logged once even though ints was looked up twice, so it comes only with a
  // creation.
  EXPECT_EQ(test::count_of(test::run_log(), "shader 1000000000000001: integer vertex inputs"), 1);

  release_modules({vs.get()});
  EXPECT_EQ(test::count_of(test::run_log(), "released 3 shader modules of the startup preparation"), 1);
  // Releasing emptied the cache, so this lookup makes a fresh module and the total becomes 4.
  EXPECT_NE(module_of(vs.get(), kIntKinds, 0, 0, 0), VK_NULL_HANDLE);
  EXPECT_EQ(g_modules_made - before, 4);
  release_modules({});
  // The needle also matches the earlier release message, so a count of 1 shows that releasing an
  // empty list logged nothing.
  EXPECT_EQ(test::count_of(test::run_log(), "released"), 1);
}

TEST_F(Modules, ComputePipelinePerLayout) {
  auto cs = test::shader("2000000000000002", k_fill_comp, sizeof k_fill_comp);
  const ProgramLayout& layout = program_layout({cs.get()});
  ASSERT_TRUE(layout.valid);
  VkPipeline a = compute_pipeline(cs.get(), layout);
  ASSERT_NE(a, VK_NULL_HANDLE);
  // The same shader under the same layout returns the cached pipeline.
  EXPECT_EQ(compute_pipeline(cs.get(), layout), a);
  // The same shader under another layout (with an unused extra binding) is another pipeline.
  auto extra = test::reflected(kStageCompute, {test::binding(0, 0, kDescStorageBuffer), test::binding(1, 0, kDescUniformBuffer)});
  const ProgramLayout& other = program_layout({cs.get(), extra.get()});
  ASSERT_TRUE(other.valid);
  VkPipeline b = compute_pipeline(cs.get(), other);
  ASSERT_NE(b, VK_NULL_HANDLE);
  EXPECT_NE(a, b);
}

using IntAttribsOff = ModuleTest;

TEST_F(IntAttribsOff, FloatAndIntegerFormatsShareOneModule) {
  auto vs = test::shader("3000000000000003", k_attribs_vert, sizeof k_attribs_vert);
  const int before = g_modules_made;
  VkShaderModule plain = module_of(vs.get(), nullptr, 0, 0, 0);
  // In this suite the integer table gives no variant of its own, so both lookups share one module
  // and only one is made.
  EXPECT_EQ(module_of(vs.get(), kIntKinds, 0, 0, 0), plain);
  EXPECT_EQ(g_modules_made - before, 1);
}

using MapDepthTest = ModuleTest;

TEST_F(MapDepthTest, OnlyASingleSelectIsForced) {
  auto two = test::shader("9c41e07d2b5a36f8", k_two_selects_frag, sizeof k_two_selects_frag);
  EXPECT_NE(module_of(two.get(), nullptr, 0, 0, 0), VK_NULL_HANDLE);
  EXPECT_EQ(test::count_of(test::run_log(), "ultrawide map depth test: expected one select, found 2"), 1);
  auto one = test::shader("9c41e07d2b5a36f8", k_one_select_frag, sizeof k_one_select_frag);
  EXPECT_NE(module_of(one.get(), nullptr, 0, 0, 0), VK_NULL_HANDLE);
  EXPECT_EQ(test::count_of(test::run_log(), "ultrawide map depth test: forced visible branch for 9c41e07d2b5a36f8"), 1);
  // Other shaders are left alone.
  auto other = test::shader("9c41e07d2b5a36f9", k_one_select_frag, sizeof k_one_select_frag);
  EXPECT_NE(module_of(other.get(), nullptr, 0, 0, 0), VK_NULL_HANDLE);
  // The needle matches both earlier messages, so a total of 2 shows the shader with the
  // neighbouring key added no message.
  EXPECT_EQ(test::count_of(test::run_log(), "ultrawide map depth test"), 2);
}

// NX_SHADOW_COORD_DEBUG=1: the shadowed scene's shader is replaced.
using ShadowCoordDebug = ModuleTest;

TEST_F(ShadowCoordDebug, TheShadowedShaderIsReplaced) {
  auto shadowed = test::shader("5e0b3a9d71c28f46", k_one_select_frag, sizeof k_one_select_frag);
  auto other = test::shader("5e0b3a9d71c28f47", k_one_select_frag, sizeof k_one_select_frag);
  EXPECT_NE(module_of(shadowed.get(), nullptr, 0, 0, 0), VK_NULL_HANDLE);
  EXPECT_NE(module_of(other.get(), nullptr, 0, 0, 0), VK_NULL_HANDLE);
  EXPECT_EQ(test::count_of(test::run_log(), "nvn/vk: NX_SHADOW_COORD_DEBUG replaces fragment shader "
                                            "5e0b3a9d71c28f46 with projected-coordinate view"),
            1);
  // The shorter needle matches any replacement, so a count of 1 shows the other shader kept its
  // code.
  EXPECT_EQ(test::count_of(test::run_log(), "NX_SHADOW_COORD_DEBUG replaces"), 1);
}

}  // namespace
}  // namespace nx::nvn
