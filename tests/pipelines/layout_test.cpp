// Program layouts from stage reflections: sets, sharing, dynamic uniform buffers and the
// device's descriptor limits.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "tests/pipelines/pl_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using test::binding;
using test::reflected;

// Holds a copy of the binding list from each descriptor set layout creation, in creation order;
// SetUp clears it before every test.
std::vector<std::vector<VkDescriptorSetLayoutBinding>> g_made_sets;
PFN_vkCreateDescriptorSetLayout g_real_set_layout = nullptr;
VkResult VKAPI_CALL recording_set_layout(VkDevice d, const VkDescriptorSetLayoutCreateInfo* info,
                                         const VkAllocationCallbacks* a, VkDescriptorSetLayout* out) {
  // The bindings are copied before the real call, so the record does not depend on the caller's
  // array outliving it.
  g_made_sets.emplace_back(info->pBindings, info->pBindings + info->bindingCount);
  return g_real_set_layout(d, info, a, out);
}
bool g_fail_layouts = false;
PFN_vkCreatePipelineLayout g_real_layout = nullptr;
VkResult VKAPI_CALL failing_layout(VkDevice d, const VkPipelineLayoutCreateInfo* info,
                                   const VkAllocationCallbacks* a, VkPipelineLayout* out) {
  // While g_fail_layouts is set, every pipeline layout creation fails without reaching the driver.
  if (g_fail_layouts) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return g_real_layout(d, info, a, out);
}

// Plain uniform buffers (NX_DYNAMIC_UBO=0).
class Layouts : public ::testing::Test {
 protected:
  void SetUp() override {
    test::device_up();
    // The hooks are installed only once. Wrapping a second time would save the hook itself as the
    // real function, and it would then call itself.
    if (!g_real_set_layout) {
      g_real_set_layout = vk::p_vkCreateDescriptorSetLayout;
      vk::p_vkCreateDescriptorSetLayout = recording_set_layout;
      g_real_layout = vk::p_vkCreatePipelineLayout;
      vk::p_vkCreatePipelineLayout = failing_layout;
    }
    g_made_sets.clear();
  }
  // Declared as a member, so the GPU lock is taken before SetUp runs and held until the test is
  // destroyed.
  std::lock_guard<std::recursive_mutex> lock_{gpu_lock()};
};

TEST_F(Layouts, BindingsOfBothStagesInFourSets) {
  auto vs = reflected(kStageVertex, {binding(0, 3, kDescUniformBuffer), binding(1, 0, kDescCombinedImageSampler, 0),
                                     binding(4, 0, kDescUniformBuffer)});
  auto fs = reflected(kStageFragment, {binding(0, 3, kDescUniformBuffer), binding(3, 1, kDescStorageBuffer)});
  const ProgramLayout& a = program_layout({vs.get(), fs.get()});
  ASSERT_TRUE(a.valid);
  EXPECT_NE(a.pipeline_layout, VK_NULL_HANDLE);
  EXPECT_EQ(a.dynamic_ubos, 0u);
  // Set 0 holds binding 3 once, for both stages; the count-0 binding is laid out as 1;
  // set 4 is left out; set 2 is the empty layout.
  ASSERT_EQ(g_made_sets.size(), 4u);
  ASSERT_EQ(g_made_sets[0].size(), 1u);
  EXPECT_EQ(g_made_sets[0][0].binding, 3u);
  EXPECT_EQ(g_made_sets[0][0].stageFlags, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
  ASSERT_EQ(g_made_sets[1].size(), 1u);
  EXPECT_EQ(g_made_sets[1][0].descriptorCount, 1u);
  EXPECT_EQ(g_made_sets[2].size(), 0u);
  EXPECT_EQ(g_made_sets[3][0].descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);

  // Asking again with the same stage list returns the same cached layout object.
  EXPECT_EQ(&program_layout({vs.get(), fs.get()}), &a);
  const ProgramLayout& reversed = program_layout({fs.get(), vs.get()});
  // Stage order counts: the reversed list yields a separate layout.
  EXPECT_NE(&reversed, &a);
  EXPECT_EQ(&program_layout({vs.get(), fs.get()}), &a);  // past `last` again, through the map

  // Equal binding lists share set layouts across programs; every empty set is one handle.
  auto vs2 = reflected(kStageVertex, {binding(0, 3, kDescUniformBuffer)});
  auto fs2 = reflected(kStageFragment, {binding(0, 3, kDescUniformBuffer)});
  const ProgramLayout& b = program_layout({vs2.get(), fs2.get()});
  EXPECT_EQ(b.set_layouts[0], a.set_layouts[0]);
  // b's set 1 has no bindings, so it shares the empty set handle that a uses for set 2.
  EXPECT_EQ(b.set_layouts[1], a.set_layouts[2]);
  EXPECT_EQ(b.set_layouts[2], a.set_layouts[2]);
  EXPECT_EQ(b.set_layouts[3], a.set_layouts[2]);
}

TEST_F(Layouts, OverTheDeviceLimitsOrFailedIsInvalidAndLoggedOnce) {
  VkPhysicalDeviceProperties props{};
  vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
  const u32 limit = props.limits.maxPerStageDescriptorUniformBuffers;
  std::vector<DescriptorBinding> ubos;
  // The loop runs from 0 to limit inclusive, making limit + 1 bindings; with a limit of 12 that is
  // 13 uniform buffers in one stage.
  for (u32 i = 0; i <= limit; ++i) ubos.push_back(binding(0, i, kDescUniformBuffer));
  auto fs = reflected(kStageFragment, ubos);
  const ProgramLayout& over = program_layout({fs.get()});
  EXPECT_FALSE(over.valid);
  EXPECT_EQ(over.pipeline_layout, VK_NULL_HANDLE);
  // The invalid result is cached as well, so the second call returns the same object and the
  // warning is logged once.
  EXPECT_EQ(&program_layout({fs.get()}), &over);
  EXPECT_EQ(test::count_of(test::run_log(), "exceeds the device's descriptor limits"), 1);

  // At the limit it is made.
  ubos.pop_back();
  auto at = reflected(kStageFragment, ubos);
  EXPECT_TRUE(program_layout({at.get()}).valid);

  // The failure flag covers only this one call. A compute stage gives a stage list not seen
  // before, so a new layout is really attempted.
  g_fail_layouts = true;
  auto failed = reflected(kStageCompute, {binding(0, 0, kDescStorageBuffer)});
  const ProgramLayout& f = program_layout({failed.get()});
  g_fail_layouts = false;
  EXPECT_FALSE(f.valid);
  // Once the flag is cleared, asking again still gives an invalid layout, so the failure is
  // remembered rather than retried.
  EXPECT_FALSE(program_layout({failed.get()}).valid);
  EXPECT_EQ(test::count_of(test::run_log(), "its pipeline layout could not be made"), 1);
}

// With dynamic offsets on (the default, or NX_DYNAMIC_UBO=1) and a device that allows 8
// dynamic uniform buffers per layout.
PFN_vkGetPhysicalDeviceProperties g_real_props = nullptr;
// Returns the real properties with maxDescriptorSetUniformBuffersDynamic forced to 8.
void VKAPI_CALL props_with_8_dynamic(VkPhysicalDevice p, VkPhysicalDeviceProperties* out) {
  g_real_props(p, out);
  out->limits.maxDescriptorSetUniformBuffersDynamic = 8;
}

TEST(DynamicUbo, AllCandidatesOrNone) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  g_real_props = vk::p_vkGetPhysicalDeviceProperties;
  vk::p_vkGetPhysicalDeviceProperties = props_with_8_dynamic;
  std::vector<DescriptorBinding> ubos;
  for (u32 i = 0; i < 8; ++i) ubos.push_back(binding(0, i, kDescUniformBuffer));
  auto eight = reflected(kStageFragment, ubos);
  const ProgramLayout& a = program_layout({eight.get()});
  EXPECT_TRUE(a.valid);
  // All eight set-0 bindings 0..7 are candidates, giving the bit mask 0xff.
  EXPECT_EQ(a.dynamic_ubos, 0xffu);
  ubos.push_back(binding(0, 9, kDescUniformBuffer));
  auto nine = reflected(kStageFragment, ubos);
  const ProgramLayout& b = program_layout({nine.get()});
  EXPECT_TRUE(b.valid);
  // A ninth candidate goes over the limit of 8, so none of them become dynamic and the mask is 0.
  EXPECT_EQ(b.dynamic_ubos, 0u);
  // Arrays, bindings above 63 and other sets are never candidates.
  auto mixed = reflected(kStageFragment, {binding(0, 0, kDescUniformBuffer, 2), binding(0, 64, kDescUniformBuffer),
                                          binding(0, 5, kDescUniformBuffer), binding(1, 1, kDescUniformBuffer)});
  // Only binding 5 qualifies (set 0, a count of 1, below 64), so the mask is 1 << 5 = 32.
  EXPECT_EQ(program_layout({mixed.get()}).dynamic_ubos, 1u << 5);
  EXPECT_EQ(test::count_of(test::run_log(), "uniform buffers bound with dynamic offsets (up to 8 per layout)"), 1);
  // Restores the real properties query so that later tests see the device's own limit.
  vk::p_vkGetPhysicalDeviceProperties = g_real_props;
}

}  // namespace
}  // namespace nx::nvn
