#include "nvn/device/nvn_vk_features.h"

namespace nx::nvn {
namespace {
DeviceFeatures g_features;
}  // namespace

DeviceFeatures* vk_features() { return &g_features; }

}  // namespace nx::nvn
