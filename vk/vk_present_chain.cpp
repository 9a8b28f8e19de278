// Rebuilds a present's chain for fewer entries, by a table of the structures with an
// array per swapchain: where each keeps its count and its array.
#include "vk/vk_present_chain.h"

#include <cstddef>
#include <cstring>

namespace nx::vk {
namespace {

constexpr u32 kMaxChain = 16;

struct PerSwapchain {
  VkStructureType type;
  std::size_t size, count_at, array_at, element;
};

constexpr PerSwapchain kTable[] = {
    {VK_STRUCTURE_TYPE_PRESENT_REGIONS_KHR, sizeof(VkPresentRegionsKHR), offsetof(VkPresentRegionsKHR, swapchainCount),
     offsetof(VkPresentRegionsKHR, pRegions), sizeof(VkPresentRegionKHR)},
    {VK_STRUCTURE_TYPE_PRESENT_ID_KHR, sizeof(VkPresentIdKHR), offsetof(VkPresentIdKHR, swapchainCount),
     offsetof(VkPresentIdKHR, pPresentIds), sizeof(u64)},
    {VK_STRUCTURE_TYPE_PRESENT_TIMES_INFO_GOOGLE, sizeof(VkPresentTimesInfoGOOGLE),
     offsetof(VkPresentTimesInfoGOOGLE, swapchainCount), offsetof(VkPresentTimesInfoGOOGLE, pTimes),
     sizeof(VkPresentTimeGOOGLE)},
    {VK_STRUCTURE_TYPE_DEVICE_GROUP_PRESENT_INFO_KHR, sizeof(VkDeviceGroupPresentInfoKHR),
     offsetof(VkDeviceGroupPresentInfoKHR, swapchainCount), offsetof(VkDeviceGroupPresentInfoKHR, pDeviceMasks),
     sizeof(u32)},
    {VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_EXT, sizeof(VkSwapchainPresentFenceInfoEXT),
     offsetof(VkSwapchainPresentFenceInfoEXT, swapchainCount), offsetof(VkSwapchainPresentFenceInfoEXT, pFences),
     sizeof(VkFence)},
    {VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT, sizeof(VkSwapchainPresentModeInfoEXT),
     offsetof(VkSwapchainPresentModeInfoEXT, swapchainCount), offsetof(VkSwapchainPresentModeInfoEXT, pPresentModes),
     sizeof(VkPresentModeKHR)},
};

const PerSwapchain* per_swapchain(VkStructureType type) {
  for (const PerSwapchain& t : kTable)
    if (t.type == type) return &t;
  return nullptr;
}

}  // namespace

const void* present_chain(const void* next, u32 count, const std::vector<bool>& dropped, PresentChain& out) {
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) kept += dropped[i] ? 0 : 1;
  if (kept == count) return next;
  out.parts.clear();
  out.left_out.clear();
  std::vector<u8*> made;  // the copies, in the guest's order
  const auto* in = static_cast<const VkBaseInStructure*>(next);
  for (u32 n = 0; in && n < kMaxChain; ++n, in = in->pNext) {
    const PerSwapchain* t = per_swapchain(in->sType);
    u32 theirs = 0;
    if (t) std::memcpy(&theirs, reinterpret_cast<const u8*>(in) + t->count_at, sizeof theirs);
    bool again = false;  // a type met twice is invalid, and a looping chain repeats one
    for (const u8* m : made) again = again || reinterpret_cast<const VkBaseInStructure*>(m)->sType == in->sType;
    if (!t || theirs != count || again) {
      out.left_out.push_back(in->sType);
      continue;
    }
    // Pointers, not references, into the parts: a vector's buffer stays where it is
    // when the list of parts grows.
    u8* s = out.parts.emplace_back(t->size).data();
    std::memcpy(s, in, t->size);
    const u8* array = nullptr;
    std::memcpy(&array, s + t->array_at, sizeof array);
    if (array) {
      u8* const copy = out.parts.emplace_back(std::size_t(kept) * t->element).data();
      u8* to = copy;
      for (u32 i = 0; i < count; ++i)
        if (!dropped[i]) {
          std::memcpy(to, array + std::size_t(i) * t->element, t->element);
          to += t->element;
        }
      std::memcpy(s + t->array_at, &copy, sizeof copy);
    }
    std::memcpy(s + t->count_at, &kept, sizeof kept);
    made.push_back(s);
  }
  // Linked back to front.
  const void* head = nullptr;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    reinterpret_cast<VkBaseOutStructure*>(*it)->pNext = static_cast<VkBaseOutStructure*>(const_cast<void*>(head));
    head = *it;
  }
  return head;
}

}  // namespace nx::vk
