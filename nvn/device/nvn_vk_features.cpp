#include "nvn/device/nvn_vk_features.h"

#include <atomic>

namespace nx::nvn {
namespace {
// Guest threads may ask while bring-up runs: they see the empty record until the
// queried one is complete.
VkPhysicalDeviceFeatures g_none{};
VkPhysicalDeviceFeatures g_features{};
std::atomic<VkPhysicalDeviceFeatures*> g_published{&g_none};
}  // namespace

VkPhysicalDeviceFeatures* vk_features() { return g_published.load(std::memory_order_acquire); }

void publish_vk_features(const VkPhysicalDeviceFeatures& features) {
  g_features = features;
  g_published.store(&g_features, std::memory_order_release);
}

}  // namespace nx::nvn
