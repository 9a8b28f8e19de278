// The Vulkan device as the rest of the program sees it.
#pragma once
#include <mutex>

namespace nx::nvn {

// The recursive GPU lock: submission, presentation, texture creation and destruction
// (when they wait for replays), guest GPU waits and the exit flush run under it.
std::recursive_mutex& gpu_lock();

// Saves both pipeline files synchronously; nothing to save before a device exists.
void flush_pipeline_cache();

// Whether the device renders to and samples B10G11R11_UFLOAT_PACK32 fully; false
// without a device. Bring-up stores the answer.
bool native_r11g11b10();
void set_native_r11g11b10(bool native);

}  // namespace nx::nvn
