// Memory placement with a discrete-like memory table faked after bring-up: type 0
// device-local (the driver's one real type, with a cap of its own), type 1 host-visible
// system memory mapped onto type 0.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/frame_counter.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_image_placement.h"
#include "platform/os/plat.h"
#include "tests/gpu_images/image_fixture.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using namespace nx::vk;
using test::make_texture;

// One GiB: the cap on type-0 allocations, also given as heap 0's size.
constexpr u64 kDeviceCap = 1ull << 30;
PFN_vkGetImageMemoryRequirements g_real_requirements = nullptr;
PFN_vkAllocateMemory g_real_allocate = nullptr;
PFN_vkFreeMemory g_real_free = nullptr;
// Handle to size, so a free subtracts exactly what its allocation added.
std::map<VkDeviceMemory, u64> g_device_allocations;
u64 g_device_bytes = 0;

// Lets every image accept both faked types, bits 0 and 1, whatever the driver reported.
VKAPI_ATTR void VKAPI_CALL widened_requirements(VkDevice d, VkImage image, VkMemoryRequirements* req) {
  g_real_requirements(d, image, req);
  req->memoryTypeBits |= 0x3;
}

// Type-0 requests past the cap fail as out of device memory; every request of either type is made
// on the driver's type 0, and only successful type-0 ones count toward the cap.
VKAPI_ATTR VkResult VKAPI_CALL mapped_allocate(VkDevice d, const VkMemoryAllocateInfo* info,
                                               const VkAllocationCallbacks* a, VkDeviceMemory* out) {
  const bool device_type = info->memoryTypeIndex == 0;
  if (device_type && g_device_bytes + info->allocationSize > kDeviceCap) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  VkMemoryAllocateInfo real = *info;
  real.memoryTypeIndex = 0;
  const VkResult r = g_real_allocate(d, &real, a, out);
  if (r == VK_SUCCESS && device_type) {
    g_device_allocations[*out] = info->allocationSize;
    g_device_bytes += info->allocationSize;
  }
  return r;
}

VKAPI_ATTR void VKAPI_CALL counted_free(VkDevice d, VkDeviceMemory memory, const VkAllocationCallbacks* a) {
  // Only tracked type-0 allocations lower the count; type-1 frees pass straight through.
  if (auto it = g_device_allocations.find(memory); it != g_device_allocations.end()) {
    g_device_bytes -= it->second;
    g_device_allocations.erase(it);
  }
  g_real_free(d, memory, a);
}

void fake_discrete_memory() {
  // Writes the cached memory properties in place, so later placement decisions see the faked
  // two-heap table.
  auto* props = const_cast<VkPhysicalDeviceMemoryProperties*>(vk_memory_properties());
  props->memoryHeapCount = 2;
  props->memoryHeaps[0] = {kDeviceCap, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  props->memoryHeaps[1] = {8ull << 30, 0};
  props->memoryTypeCount = 2;
  props->memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  props->memoryTypes[1] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 1};
  g_real_requirements = p_vkGetImageMemoryRequirements;
  g_real_allocate = p_vkAllocateMemory;
  g_real_free = p_vkFreeMemory;
  p_vkGetImageMemoryRequirements = widened_requirements;
  p_vkAllocateMemory = mapped_allocate;
  p_vkFreeMemory = counted_free;
}

// The spill to shared memory is off only when NX_NO_SHARED_VRAM_FALLBACK starts with '1'.
bool spill_off() {
  auto v = plat::env("NX_NO_SHARED_VRAM_FALLBACK");
  return v && !v->empty() && (*v)[0] == '1';
}

TEST(Placement, BudgetSpillsOrFailsAndBacksOff) {
  test::device_up();
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  fake_discrete_memory();
  // 512 MiB, which the log reports as 0.50 GiB.
  ASSERT_EQ(simulated_image_memory_budget(), 512ull << 20);

  // Two 200 MiB images fit the 0.5 GiB budget in device memory.
  const u64 a = 0x7b00000000, b = 0x7b00000100, c = 0x7b00000200;
  for (u64 h : {a, b}) {
    // 10240x5120x4 bytes is 200 MiB: two take 400 MiB under the budget, and a third would make
    // 600.
    make_texture(h, nullptr, 10240, 5120);
    GpuImage* image = image_of(h);
    ASSERT_NE(image, nullptr) << test::run_log();
    EXPECT_EQ(image->shared_memory, 0u);
    EXPECT_GE(image->memory_size, 200ull << 20);
  }
  EXPECT_EQ(gpu_image_memory_stats().shared_live_bytes, 0u);

  // A third does not: spilled to shared memory, or refused with the simulated cap.
  make_texture(c, nullptr, 10240, 5120);
  GpuImage* third = image_of(c);
  const std::string log = test::run_log();
  EXPECT_NE(log.find("NX_VRAM_IMAGE_BUDGET_GB simulates 0.50 GiB"), std::string::npos) << log;
  if (!spill_off()) {
    ASSERT_NE(third, nullptr) << log;
    EXPECT_EQ(third->shared_memory, 1u);
    EXPECT_EQ(gpu_image_memory_stats().shared_count, 1u);
    EXPECT_NE(log.find("nvn/vk: dedicated VRAM full; spilled 10240x5120 image (200.00 MiB) to shared GPU memory (type 1"),
              std::string::npos)
        << log;
  } else {
    ASSERT_EQ(third, nullptr);
    EXPECT_NE(log.find("nvn/vk: image memory allocation failed (-2) (simulated cap): 10240x5120 request 200.00 MiB"),
              std::string::npos)
        << log;
    // The back-off: no Vulkan call for 120 frames unless memory is freed.
    const u64 calls = test::g_create_image_calls;
    // 119 frames are still inside the back-off, so the lookup fails without a create call.
    g_frame.fetch_add(119);
    EXPECT_EQ(image_of(c), nullptr);
    EXPECT_EQ(test::g_create_image_calls, calls);
    // The 120th frame allows one retry; the lookup right after it again makes no call.
    g_frame.fetch_add(1);
    EXPECT_EQ(image_of(c), nullptr);
    EXPECT_EQ(test::g_create_image_calls, calls + 1) << "tried again after 120 frames";
    EXPECT_EQ(image_of(c), nullptr);
    EXPECT_EQ(test::g_create_image_calls, calls + 1);
    // Freeing b's 200 MiB ends the back-off, and c then fits in device memory.
    test::drop_texture(b);
    free_retired_images(~0ull);
    GpuImage* after_free = image_of(c);
    ASSERT_NE(after_free, nullptr) << "a free ends the back-off";
    EXPECT_EQ(after_free->shared_memory, 0u);
  }
  for (u64 h : {a, b, c}) test::drop_texture(h);
  free_retired_images(~0ull);
  // Every image, spilled or not, is gone once all three are dropped and freed.
  EXPECT_EQ(gpu_image_memory_stats().live_bytes, 0u);
}

}  // namespace
}  // namespace nx::nvn
