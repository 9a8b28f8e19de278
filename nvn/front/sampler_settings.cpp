#include "nvn/front/sampler_settings.h"

#include <atomic>

namespace nx::nvn {

namespace {
std::atomic<s32> g_anisotropy{0};
}  // namespace

void set_anisotropy(s32 level) { g_anisotropy.store(level, std::memory_order_relaxed); }
s32 anisotropy() { return g_anisotropy.load(std::memory_order_relaxed); }

}  // namespace nx::nvn
