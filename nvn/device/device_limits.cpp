/*
 * Keeps one device limit in an atomic: bring-up stores it with release and passes read it with
 * acquire.
 */
#include "nvn/device/device_limits.h"

#include <atomic>

namespace nx::nvn {
namespace {
std::atomic<u32> g_max_clip_cull{0};
}

u32 vk_max_clip_cull_distances() { return g_max_clip_cull.load(std::memory_order_acquire); }
void set_vk_max_clip_cull_distances(u32 value) { g_max_clip_cull.store(value, std::memory_order_release); }

}  // namespace nx::nvn
