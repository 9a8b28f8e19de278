#include "nvn/device/nvn_vk.h"

#include <atomic>

namespace nx::nvn {
namespace {
std::atomic<bool> g_native_r11g11b10{false};
std::recursive_mutex g_gpu;
}  // namespace

std::recursive_mutex& gpu_lock() { return g_gpu; }

// No Vulkan device exists yet, so there is never a cache to save.
void flush_pipeline_cache() {}

bool native_r11g11b10() { return g_native_r11g11b10.load(std::memory_order_relaxed); }
void set_native_r11g11b10(bool native) { g_native_r11g11b10.store(native, std::memory_order_relaxed); }

}  // namespace nx::nvn
