// The Vulkan device as the rest of the program sees it: lazy bring-up under the GPU
// lock, the device accessors, memory-type lookup and the stop on a GPU hang.
#pragma once
#include <mutex>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

// The recursive GPU lock: submission, presentation, texture creation and destruction,
// guest GPU waits and the exit flush all run under it.
std::recursive_mutex& gpu_lock();

// Brings the device up once; true when it is ready. A failed bring-up is never
// retried. Callers hold gpu_lock().
bool init();

// Valid after a successful init, null or 0 before. Each is published with release
// ordering, so a thread that sees a handle also sees everything made before it.
VkDevice vk_device();
VkInstance vk_instance();
PFN_vkGetInstanceProcAddr vk_gipa();
VkPhysicalDevice vk_physical();
VkQueue vk_queue();
u32 vk_queue_family();
bool vk_depth_clip_control();
bool vk_gpl();
bool vk_pipeline_cache_control();
const VkPhysicalDeviceMemoryProperties* vk_memory_properties();
// The physical device's limits, read once at the first call (after init).
const VkPhysicalDeviceLimits& vk_limits();

// The first allowed memory type whose flags hold all `required`, else the first
// allowed type, else 0.
u32 memory_type(u32 type_bits, u32 required);

// Logs "nvn/vk: GPU hang (<what>): stopping" and ends the process at once with code 4.
[[noreturn]] void gpu_hung(const char* what);

// How long a submit may run before the GPU counts as hung: 2 s, or NX_GPU_HANG_MS
// milliseconds (read once; for slow shared machines such as test runners).
u64 gpu_hang_ns();

// gpu_hung for a submit that outlived gpu_hang_ns ("a submit did not finish in 2 s").
[[noreturn]] void gpu_submit_hung();

// Whether `r` is an error; an error is logged as "nvn/vk: <what> failed (<r>)", and a
// lost device stops the process through gpu_hung.
bool vk_failed(VkResult r, const char* what);

// Saves both pipeline files synchronously; nothing to save before a device exists.
void flush_pipeline_cache();

// One descriptor pool of the fixed size every pool has (null when it could not be made).
VkDescriptorPool make_descriptor_pool();

// The synchronous mode's single arena state (the ring modes use nvn_frames).
VkCommandBuffer& sync_cb();
u64& sync_upload_used();
VkDescriptorPool sync_descriptors();
VkFence sync_fence();
VkSemaphore sync_acquired();
VkSemaphore sync_rendered();
VkBuffer upload_buffer();
u8* upload_ptr();
u64 upload_size();
// For a program that ends at once (the device is never destroyed): once the GPU has
// finished, gives the upload buffer's memory back, so a leak check at exit does not walk
// a quarter of a gigabyte. Nothing may upload after it. Caller holds the GPU lock.
void release_upload_buffer();

// Whether the device renders to and samples B10G11R11_UFLOAT_PACK32 fully; false
// before a GPU is chosen (then not decided yet).
bool native_r11g11b10();
// Stores a decided answer (for callers that decided it elsewhere).
void set_native_r11g11b10(bool native);
// Colour images get an image format list.
bool ubwc_flags();

}  // namespace nx::nvn
