// Vulkan bring-up: instance, GPU, surface, queue family, features, device, the shared
// command objects and the upload buffer, once and lazily under the GPU lock.
#include "nvn/device/nvn_vk.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan_beta.h>

#include "game/game_info.h"
#include "nvn/device/device_limits.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_gpu_choice.h"
#include "nvn/device/nvn_surface.h"
#include "nvn/device/nvn_vk_features.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "platform/os/plat.h"
#include "platform/os/vulkan_loader.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

// 256 MiB, the size of the single host-visible upload buffer; in async mode frame_init is handed
// the whole of it.
constexpr u64 kUploadSize = 256ull << 20;

// Recursive, so a thread already holding the GPU lock can call functions that take it again.
std::recursive_mutex g_gpu;
// g_ready and g_failed are init's state: once bring-up has failed, it is not tried again.
bool g_ready = false;
bool g_failed = false;

// What other threads read through the accessors, each published with release order.
std::atomic<VkInstance> g_instance{VK_NULL_HANDLE};
std::atomic<PFN_vkGetInstanceProcAddr> g_gipa{nullptr};
std::atomic<VkPhysicalDevice> g_physical{VK_NULL_HANDLE};
// ~0u marks that no queue family has been chosen yet.
std::atomic<u32> g_family{~0u};
std::atomic<VkDevice> g_device{VK_NULL_HANDLE};
std::atomic<VkQueue> g_queue{VK_NULL_HANDLE};
std::atomic<u32> g_depth_clip_control{0};
std::atomic<bool> g_gpl{false};
std::atomic<bool> g_cache_control{false};
// Until bring-up fills g_memory, readers get the zeroed g_memory_none. So vk_memory_properties
// never returns null, and memory_type then finds no types and returns 0.
VkPhysicalDeviceMemoryProperties g_memory_none{};
VkPhysicalDeviceMemoryProperties g_memory{};
std::atomic<const VkPhysicalDeviceMemoryProperties*> g_memory_published{&g_memory_none};

// Used only under the GPU lock.
VkCommandPool g_pool = VK_NULL_HANDLE;
// The synchronous mode's single command buffer, fence and semaphores, handed out by sync_cb and
// the other sync_ accessors.
VkCommandBuffer g_cb = VK_NULL_HANDLE;
VkFence g_fence = VK_NULL_HANDLE;
VkSemaphore g_acquired = VK_NULL_HANDLE;
VkSemaphore g_rendered = VK_NULL_HANDLE;
VkBuffer g_upload = VK_NULL_HANDLE;
VkDeviceMemory g_upload_memory = VK_NULL_HANDLE;
u8* g_upload_ptr = nullptr;
u64 g_upload_size = 0;
// Bytes of the upload buffer taken by the synchronous arena; upload_alloc advances it through
// sync_upload_used.
u64 g_upload_used = 0;
VkDescriptorPool g_descriptors = VK_NULL_HANDLE;

// Fetched straight from the loader's vkGetInstanceProcAddr rather than through the generated
// table.
PFN_vkEnumerateInstanceExtensionProperties p_enum_instance_ext = nullptr;
PFN_vkCreateInstance p_create_instance = nullptr;
PFN_vkEnumeratePhysicalDevices p_enum_physical = nullptr;
PFN_vkCreateDevice p_create_device = nullptr;

// Stores only non-null answers: the guest Vulkan bridge fills the same slots (from
// its own instance too), and neither fill may wipe what the other found.
void fill_table(PFN_vkGetInstanceProcAddr gipa, VkInstance instance) {
  // Runs once with a null instance for global functions and again with the instance. A later call
  // only overwrites slots for which it gets an answer.
  for (u64 i = 0; i < g_entry_count; ++i) {
    PFN_vkVoidFunction fn = gipa(instance, g_entries[i].name);
    if (!fn) continue;
    std::memcpy(g_entries[i].slot, &fn, sizeof fn);
  }
}

// A linear scan with exact name comparison; an empty list answers false.
bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const auto& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// Creates, backs, binds and maps the upload buffer, in that order. On a failure partway, the
// objects made so far stay in g_upload and g_upload_memory for release_upload_buffer to free, and
// g_upload_size stays 0.
bool make_upload_buffer() {
  VkDevice device = g_device.load(std::memory_order_relaxed);
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = kUploadSize;
  info.usage = 0x1F3;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vk_failed(p_vkCreateBuffer(device, &info, nullptr, &g_upload), "vkCreateBuffer (upload buffer)")) return false;
  VkMemoryRequirements req{};
  p_vkGetBufferMemoryRequirements(device, g_upload, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = upload_memory_type(req.memoryTypeBits);
  if (vk_failed(p_vkAllocateMemory(device, &alloc, nullptr, &g_upload_memory), "vkAllocateMemory (upload buffer)"))
    return false;
  if (vk_failed(p_vkBindBufferMemory(device, g_upload, g_upload_memory, 0), "vkBindBufferMemory (upload buffer)"))
    return false;
  // A success code with a null pointer is treated as a failure too, logged with result 0.
  void* mapped = nullptr;
  if (vk_failed(p_vkMapMemory(device, g_upload_memory, 0, VK_WHOLE_SIZE, 0, &mapped), "vkMapMemory (upload buffer)"))
    return false;
  if (!mapped) {
    log("nvn/vk: %s failed (%d)", "vkMapMemory (upload buffer)", 0);
    return false;
  }
  g_upload_ptr = static_cast<u8*>(mapped);
  g_upload_size = kUploadSize;
  return true;
}

// Chooses the log word. "used" wins first; then a gate that was open while other checks failed;
// then an explicit NX_GPL=0; else the default vendor gate.
const char* gpl_word(bool used, bool gate, bool switch_set) {
  if (used) return "used";
  if (gate) return "not used";
  if (switch_set) return "off (NX_GPL=0)";
  return "off by default on AMD GPUs (NX_GPL=1: on)";
}

// Brings Vulkan up in dependency order: loader functions, instance, GPU, memory properties,
// surface, queue family, features, device, command objects, upload buffer. Each handle is
// published only after the step that made it succeeded. Any false return leaves what was already
// made in place.
bool bring_up() {
  PFN_vkGetInstanceProcAddr gipa = plat::vulkan_get_instance_proc_addr();
  if (!gipa) {
    log("nvn/vk: no Vulkan loader");
    return false;
  }
  // With a null instance only global-level functions resolve; the instance-level ones are filled
  // after vkCreateInstance.
  fill_table(gipa, VK_NULL_HANDLE);
  p_enum_instance_ext = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
      gipa(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"));
  p_create_instance = reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
  if (!p_enum_instance_ext || !p_create_instance) {
    log("nvn/vk: no Vulkan loader");
    return false;
  }
  u32 count = 0;
  // The usual two-call enumeration; the resize after the second call keeps only what that call
  // wrote.
  p_enum_instance_ext(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> instance_ext(count);
  if (count) p_enum_instance_ext(nullptr, &count, instance_ext.data());
  instance_ext.resize(count);

  std::vector<const char*> extensions = {"VK_KHR_surface", plat::vulkan_surface_extension()};
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  // Lets portability-subset implementations be enumerated; asked for only when the loader lists
  // the extension.
  if (has_extension(instance_ext, "VK_KHR_portability_enumeration")) {
    extensions.push_back("VK_KHR_portability_enumeration");
    info.flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = game::kInfo.title;
  // apiVersion states the highest version the application uses; the GPU's own version is checked
  // separately below.
  app.apiVersion = VK_API_VERSION_1_3;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = u32(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkInstance instance = VK_NULL_HANDLE;
  if (vk_failed(p_create_instance(&info, nullptr, &instance), "vkCreateInstance")) return false;
  g_instance.store(instance, std::memory_order_release);

  fill_table(gipa, instance);
  p_enum_physical = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(gipa(instance, "vkEnumeratePhysicalDevices"));
  p_create_device = reinterpret_cast<PFN_vkCreateDevice>(gipa(instance, "vkCreateDevice"));
  std::vector<VkPhysicalDevice> devices;
  if (p_enum_physical) {
    count = 0;
    p_enum_physical(instance, &count, nullptr);
    devices.resize(count);
    if (count) p_enum_physical(instance, &count, devices.data());
    devices.resize(count);
  }
  // Enumeration is skipped when the instance lacks the function, leaving the list empty for
  // pick_physical_device.
  VkPhysicalDevice physical = pick_physical_device(devices);
  if (!physical || !p_create_device) {
    log("nvn/vk: no GPU");
    return false;
  }
  VkPhysicalDeviceProperties props{};
  p_vkGetPhysicalDeviceProperties(physical, &props);
  // Everything below relies on Vulkan 1.3 structures and features.
  if (props.apiVersion < VK_API_VERSION_1_3) {
    // Decodes the packed version: 1.3.250 packs to 4206842. Then 4206842 >> 22 gives major 1, and
    // (4206842 >> 12) & 0x3FF gives minor 3.
    log("nvn/vk: %s offers Vulkan %u.%u: Vulkan 1.3 is needed", props.deviceName, (props.apiVersion >> 22) & 0x7F,
        (props.apiVersion >> 12) & 0x3FF);
    return false;
  }
  p_vkGetPhysicalDeviceMemoryProperties(physical, &g_memory);
  // Published with release order, so a thread that sees the new pointer also sees the filled
  // table.
  g_memory_published.store(&g_memory, std::memory_order_release);
  set_vk_max_clip_cull_distances(props.limits.maxCombinedClipAndCullDistances);
  g_gipa.store(gipa, std::memory_order_release);
  // gipa and the GPU are published before the surface is made and queried.
  g_physical.store(physical, std::memory_order_release);

  if (!make_surface()) return false;

  count = 0;
  p_vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  if (count) p_vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  families.resize(count);
  u32 family = ~0u;
  // Takes the first family that can both do graphics and present to the surface; a failed support
  // query counts as no present.
  for (u32 i = 0; i < families.size() && family == ~0u; ++i) {
    VkBool32 present = VK_FALSE;
    if (p_vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, vk_surface(), &present) != VK_SUCCESS) present = VK_FALSE;
    if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present) family = i;
  }
  if (family == ~0u) {
    log("nvn/vk: no graphics + present queue");
    return false;
  }
  g_family.store(family, std::memory_order_release);

  count = 0;
  p_vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> device_ext(count);
  if (count) p_vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, device_ext.data());
  device_ext.resize(count);

  std::vector<const char*> enabled = {"VK_KHR_swapchain"};
  // The feature chain runs features2, f13, f12, f11, then the optional extension structures.
  // `tail` always points at the last pNext slot; append links a structure there and moves `tail`
  // to that structure's own pNext.
  VkPhysicalDeviceFeatures2 features2{};
  features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  VkPhysicalDeviceVulkan13Features f13{};
  f13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
  VkPhysicalDeviceVulkan12Features f12{};
  f12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
  VkPhysicalDeviceVulkan11Features f11{};
  f11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
  VkPhysicalDeviceIndexTypeUint8FeaturesEXT uint8{};
  uint8.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT;
  VkPhysicalDeviceDepthClipControlFeaturesEXT clip{};
  clip.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT;
  VkPhysicalDevicePortabilitySubsetFeaturesKHR port{};
  port.sType = VkStructureType(1000163000);  // a beta structure in these headers
  VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT gplf{};
  gplf.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT;
  features2.pNext = &f13;
  f13.pNext = &f12;
  f12.pNext = &f11;
  void** tail = &f11.pNext;
  auto append = [&](void* s, void** next) {
    *tail = s;
    tail = next;
  };
  const bool has_uint8 = has_extension(device_ext, "VK_EXT_index_type_uint8");
  const bool has_clip = has_extension(device_ext, "VK_EXT_depth_clip_control");
  const bool has_port = has_extension(device_ext, "VK_KHR_portability_subset");
  const bool has_gpl = has_extension(device_ext, "VK_EXT_graphics_pipeline_library") &&
                       has_extension(device_ext, "VK_KHR_pipeline_library");
  if (has_uint8) {
    append(&uint8, &uint8.pNext);
    enabled.push_back("VK_EXT_index_type_uint8");
  }
  if (has_clip) {
    append(&clip, &clip.pNext);
    enabled.push_back("VK_EXT_depth_clip_control");
  }
  if (has_port) {
    append(&port, &port.pNext);
    enabled.push_back("VK_KHR_portability_subset");
  }
  // gplf is linked last, so clearing the slot before it cuts only gplf from the chain.
  void** before_gpl = tail;
  if (has_gpl) append(&gplf, &gplf.pNext);
  // One query fills every chained structure. The same chain is handed to vkCreateDevice below, so
  // what the GPU reports here is what gets enabled, except where it is trimmed below.
  p_vkGetPhysicalDeviceFeatures2(physical, &features2);

  // Read once per process.
  static const std::optional<std::string> gpl_switch = plat::env("NX_GPL");
  VkPhysicalDeviceProperties2 props2{};
  props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  VkPhysicalDeviceDriverProperties driver{};
  driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
  VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT gplp{};
  gplp.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT;
  props2.pNext = &driver;
  // The library properties are chained only when the feature is present; otherwise gplp stays zero
  // and fast linking reads 0.
  if (has_gpl && gplf.graphicsPipelineLibrary) driver.pNext = &gplp;
  p_vkGetPhysicalDeviceProperties2(physical, &props2);
  // With NX_GPL unset, the gate is open on every vendor but 0x1002. NX_GPL=0 closes it. NX_GPL=1
  // opens it and also waives the fast-linking requirement. Any other value opens it but still
  // needs fast linking. In every case the library also needs the feature and dynamic rendering.
  const bool switch_set = gpl_switch.has_value();
  const char first = switch_set ? (*gpl_switch)[0] : 0;
  const bool gate = switch_set ? first != '0' : props.vendorID != 0x1002;
  const bool gpl = has_gpl && gplf.graphicsPipelineLibrary && f13.dynamicRendering &&
                   (gplp.graphicsPipelineLibraryFastLinking || first == '1') && gate;
  g_gpl.store(gpl, std::memory_order_release);
  g_cache_control.store(f13.pipelineCreationCacheControl, std::memory_order_release);
  log("nvn/vk: graphics pipeline library: extension %u, feature %u, fast linking %u, independent interpolation %u: "
      "%s; pipelineCreationCacheControl %u",
      unsigned(has_gpl), unsigned(gplf.graphicsPipelineLibrary), unsigned(gplp.graphicsPipelineLibraryFastLinking),
      unsigned(gplp.graphicsPipelineLibraryIndependentInterpolationDecoration), gpl_word(gpl, gate, switch_set),
      unsigned(f13.pipelineCreationCacheControl));
  // When offered but not used, the library features structure was chained only for the query; it
  // must not reach vkCreateDevice without its extension enabled.
  if (gpl) {
    enabled.push_back("VK_KHR_pipeline_library");
    enabled.push_back("VK_EXT_graphics_pipeline_library");
  } else if (has_gpl) {
    *before_gpl = nullptr;  // unlink the library features
  }

  // Of the 1.1 and 1.2 features only these two are used.
  const VkBool32 mirror = f12.samplerMirrorClampToEdge;
  const VkBool32 draw_params = f11.shaderDrawParameters;
  // The links are saved before the reset zeroes them and restored after, so the chain stays whole
  // while f12 and f11 keep only these two features. The 1.3 and core features keep everything the
  // GPU reported.
  void* next12 = f12.pNext;
  void* next11 = f11.pNext;
  f12 = VkPhysicalDeviceVulkan12Features{};
  f12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
  f11 = VkPhysicalDeviceVulkan11Features{};
  f11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
  f12.pNext = next12;
  f11.pNext = next11;
  f12.samplerMirrorClampToEdge = mirror;
  f11.shaderDrawParameters = draw_params;
  log("nvn/vk: samplerMirrorClampToEdge %u, shaderDrawParameters %u", unsigned(mirror), unsigned(draw_params));

  // Read only when the extension is present; otherwise the clip structure was never chained and
  // stays zero.
  const u32 depth_clip = has_clip ? clip.depthClipControl : 0;
  g_depth_clip_control.store(depth_clip, std::memory_order_release);
  // The core features are handed on for other parts to read. set_astc_native decides from ASTC LDR
  // and BC support whether ASTC stays native, which the log below reports.
  publish_vk_features(features2.features);
  set_astc_native(features2.features.textureCompressionASTC_LDR, features2.features.textureCompressionBC);
  log("nvn/vk: ASTC %s",
      astc_native() ? "native" : "decoded to RGBA8 at upload (no textureCompressionASTC_LDR)");
  log("nvn/vk: depthClamp %u, depthBiasClamp %u, depthBounds %u, depth clip control %u (extension %u)",
      unsigned(features2.features.depthClamp), unsigned(features2.features.depthBiasClamp),
      unsigned(features2.features.depthBounds), depth_clip, unsigned(has_clip));
  log("nvn/vk: portability: format reinterpretation %u, format swizzle %u",
      has_port ? unsigned(port.imageViewFormatReinterpretation) : 0u,
      has_port ? unsigned(port.imageViewFormatSwizzle) : 0u);
  log_device_caps(physical, device_ext);

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  // pEnabledFeatures stays null because the features travel through features2 in the pNext chain.
  device_info.pNext = &features2;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = u32(enabled.size());
  device_info.ppEnabledExtensionNames = enabled.data();
  VkDevice device = VK_NULL_HANDLE;
  if (vk_failed(p_create_device(physical, &device_info, nullptr, &device), "vkCreateDevice")) return false;

  VkQueue queue = VK_NULL_HANDLE;
  p_vkGetDeviceQueue(device, family, 0, &queue);
  // A null queue is logged as a failure with result 0.
  if (!queue) {
    log("nvn/vk: %s failed (%d)", "vkGetDeviceQueue", 0);
    return false;
  }
  VkCommandPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // RESET_COMMAND_BUFFER lets g_cb be reset on its own rather than only together with the whole
  // pool.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = family;
  if (vk_failed(p_vkCreateCommandPool(device, &pool_info, nullptr, &g_pool), "vkCreateCommandPool")) return false;
  VkCommandBufferAllocateInfo cb_info{};
  cb_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cb_info.commandPool = g_pool;
  cb_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cb_info.commandBufferCount = 1;
  if (vk_failed(p_vkAllocateCommandBuffers(device, &cb_info, &g_cb), "vkAllocateCommandBuffers")) return false;
  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // No flags, so the fence starts unsignalled.
  if (vk_failed(p_vkCreateFence(device, &fence_info, nullptr, &g_fence), "vkCreateFence")) return false;
  VkSemaphoreCreateInfo sem_info{};
  sem_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  if (vk_failed(p_vkCreateSemaphore(device, &sem_info, nullptr, &g_acquired), "vkCreateSemaphore")) return false;
  if (vk_failed(p_vkCreateSemaphore(device, &sem_info, nullptr, &g_rendered), "vkCreateSemaphore")) return false;
  // Device and queue are published only after the command objects exist, so a non-null vk_device()
  // means those objects are ready. The upload buffer still comes after.
  g_device.store(device, std::memory_order_release);
  g_queue.store(queue, std::memory_order_release);

  if (!make_upload_buffer()) return false;
  // In async mode the frame ring takes over the pool, the family and the whole upload buffer;
  // otherwise the synchronous path gets its descriptor pool here.
  if (async_gpu()) {
    if (!frame_init(g_pool, family, g_upload, g_upload_ptr, kUploadSize)) return false;
  } else {
    // A missing pool is answered per request ("descriptor pool exhausted").
    g_descriptors = make_descriptor_pool();
  }
  log("nvn/vk: %s, Vulkan %u.%u, queue family %u", props.deviceName, (props.apiVersion >> 22) & 0x7F,
      (props.apiVersion >> 12) & 0x3FF, family);
  return true;
}

}  // namespace

std::recursive_mutex& gpu_lock() { return g_gpu; }

// g_failed is set before trying, so any early return from bring_up leaves it set, and every later
// call answers false without retrying. Success clears it.
bool init() {
  if (g_ready) return true;
  if (g_failed) return false;
  g_failed = true;
  if (!bring_up()) return false;
  g_failed = false;
  g_ready = true;
  return true;
}

// The acquire loads pair with the release stores in bring_up: a caller that sees a handle also
// sees what was written before it. Before bring-up they return null, ~0u or false.
VkDevice vk_device() { return g_device.load(std::memory_order_acquire); }
VkInstance vk_instance() { return g_instance.load(std::memory_order_acquire); }
PFN_vkGetInstanceProcAddr vk_gipa() { return g_gipa.load(std::memory_order_acquire); }
VkPhysicalDevice vk_physical() { return g_physical.load(std::memory_order_acquire); }
VkQueue vk_queue() { return g_queue.load(std::memory_order_acquire); }
u32 vk_queue_family() { return g_family.load(std::memory_order_acquire); }
bool vk_depth_clip_control() { return g_depth_clip_control.load(std::memory_order_acquire) != 0; }
bool vk_gpl() { return g_gpl.load(std::memory_order_acquire); }
bool vk_pipeline_cache_control() { return g_cache_control.load(std::memory_order_acquire); }
const VkPhysicalDeviceMemoryProperties* vk_memory_properties() {
  return g_memory_published.load(std::memory_order_acquire);
}

// Queried on the first call and kept for the rest of the process.
const VkPhysicalDeviceLimits& vk_limits() {
  static const VkPhysicalDeviceLimits value = [] {
    VkPhysicalDeviceProperties props{};
    vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
    return props.limits;
  }();
  return value;
}

// Picks the first allowed type that has every required flag, else the first allowed type, else 0.
// Example: with type_bits 0b110, type 1 lacking a required flag and type 2 having it, the result
// is 2. The count is capped at 32 because type_bits has 32 bits.
u32 memory_type(u32 type_bits, u32 required) {
  const VkPhysicalDeviceMemoryProperties& m = *vk_memory_properties();
  const u32 n = m.memoryTypeCount < 32 ? m.memoryTypeCount : 32;
  for (u32 i = 0; i < n; ++i)
    if ((type_bits >> i & 1) && (m.memoryTypes[i].propertyFlags & required) == required) return i;
  for (u32 i = 0; i < n; ++i)
    if (type_bits >> i & 1) return i;
  return 0;
}

// Writes to both the log and stderr, and flushes stderr before exiting with code 4, since the
// process ends at once.
void gpu_hung(const char* what) {
  log("nvn/vk: GPU hang (%s): stopping", what);
  std::fprintf(stderr, "nvn/vk: GPU hang (%s): stopping\n", what);
  std::fflush(stderr);
  plat::exit_now(4);
}

// Parsed once. "500" gives 500,000,000 ns, and unset or empty gives 2 s. "0", "5s", "-1" or
// anything over 3,600,000 is logged and also gives 2 s.
u64 gpu_hang_ns() {
  static const u64 ns = [] {
    constexpr u64 kDefaultMs = 2000, kMostMs = 3'600'000;
    const std::string v = plat::env("NX_GPU_HANG_MS").value_or("");
    if (v.empty()) return kDefaultMs * 1'000'000;
    u64 ms = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
    if (ec != std::errc() || end != v.data() + v.size() || ms == 0 || ms > kMostMs) {
      log("nvn/vk: NX_GPU_HANG_MS=%s is not a count of milliseconds from 1 to %llu: the hang limit stays 2 s",
          v.c_str(), (unsigned long long)kMostMs);
      ms = kDefaultMs;
    }
    return ms * 1'000'000;
  }();
  return ns;
}

void gpu_submit_hung() {
  // The default 2000 ms reads "2 s"; 1500 ms reads "1500 ms".
  const u64 ms = gpu_hang_ns() / 1'000'000;
  char what[64];
  if (ms % 1000 == 0)
    std::snprintf(what, sizeof what, "a submit did not finish in %llu s", (unsigned long long)(ms / 1000));
  else
    std::snprintf(what, sizeof what, "a submit did not finish in %llu ms", (unsigned long long)ms);
  gpu_hung(what);
}

// Only negative VkResults count as failures, so positive codes such as VK_SUBOPTIMAL_KHR pass.
// VK_ERROR_DEVICE_LOST ends the process through gpu_hung.
bool vk_failed(VkResult r, const char* what) {
  if (r >= 0) return false;
  log("nvn/vk: %s failed (%d)", what, int(r));
  if (r == VK_ERROR_DEVICE_LOST) gpu_hung(what);
  return true;
}

// Does nothing before the device exists; otherwise saves the pipeline cache and pipeline keys
// under the GPU lock.
void flush_pipeline_cache() {
  std::lock_guard<std::recursive_mutex> lock(g_gpu);
  if (!vk_device()) return;
  pipeline_cache_save(true);
  save_pipeline_keys(true);
}

VkDescriptorPool make_descriptor_pool() {
  // poolSizeCount below must stay equal to the seven entries here. With no create flags, single
  // sets cannot be freed on their own. A failed create yields a null pool.
  const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 65536},      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16384},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 65536}, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 4096},
      {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1024}, {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1024},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 65536}};
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.maxSets = 32768;
  info.poolSizeCount = 7;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (p_vkCreateDescriptorPool(vk_device(), &info, nullptr, &pool) != VK_SUCCESS) pool = VK_NULL_HANDLE;
  return pool;
}

// Returned by reference, so callers can read or replace the handle in place.
VkCommandBuffer& sync_cb() { return g_cb; }
u64& sync_upload_used() { return g_upload_used; }
VkDescriptorPool sync_descriptors() { return g_descriptors; }
VkFence sync_fence() { return g_fence; }
VkSemaphore sync_acquired() { return g_acquired; }
VkSemaphore sync_rendered() { return g_rendered; }
VkBuffer upload_buffer() { return g_upload; }
u8* upload_ptr() { return g_upload_ptr; }
u64 upload_size() { return g_upload_size; }

// Frees the upload buffer and its memory, first waiting for the frame ring or the queue to go idle
// when bring-up finished. Does nothing when no device was published, and leaves the device and
// other objects as they are.
void release_upload_buffer() {
  VkDevice device = g_device.load(std::memory_order_relaxed);
  if (!device) return;
  // A failed bring-up never submitted anything.
  if (g_ready) {
    if (async_gpu()) frame_wait_all();
    else p_vkQueueWaitIdle(g_queue.load(std::memory_order_relaxed));
  }
  if (g_upload) p_vkDestroyBuffer(device, g_upload, nullptr);
  if (g_upload_memory) p_vkFreeMemory(device, g_upload_memory, nullptr);
  g_upload = VK_NULL_HANDLE;
  g_upload_memory = VK_NULL_HANDLE;
  g_upload_ptr = nullptr;
  g_upload_size = 0;
}

}  // namespace nx::nvn
