// The guest's instance-level Vulkan calls: procedure lookup, the loader bootstrap,
// instance and device creation, instance enumerations and the debug callbacks. Every
// address the guest is given is a bridge thunk, never a host function.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "game/renderer_hooks.h"
#include "platform/os/plat.h"
#include "platform/os/vulkan_loader.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "vk/vk_bridge.h"
#include "vk/vk_bridge_parts.h"
#include "vk/vk_gen.h"
#include "vk/vk_offers.h"

namespace nx::vk {

namespace {

// Guest counts past this are hostile: no create info names that many extensions.
constexpr u32 kMaxNames = 4096;

// Guards bootstrap(); the four host pointers after it come from the loader with no instance and
// are set only there.
std::once_flag g_boot;
PFN_vkGetInstanceProcAddr host_gipa = nullptr;
PFN_vkCreateInstance host_create_instance = nullptr;
PFN_vkEnumerateInstanceExtensionProperties host_enum_inst_ext = nullptr;
PFN_vkEnumerateInstanceLayerProperties host_enum_inst_layers = nullptr;

// Set by vkCreateInstance on success; cleared, with the instance-level pointers below and
// g_physical, when the guest destroys that same instance.
VkInstance g_instance = VK_NULL_HANDLE;
PFN_vkDestroyInstance host_destroy_instance = nullptr;
PFN_vkCreateDevice host_create_device = nullptr;
PFN_vkGetDeviceProcAddr host_gdpa = nullptr;
PFN_vkEnumeratePhysicalDevices host_enum_phys = nullptr;
VkPhysicalDevice g_physical = VK_NULL_HANDLE;

// Names the guest is always given a bridge thunk for, whatever the host loader reports; any other
// name needs both host support and a registered HLE wrapper.
const std::unordered_set<std::string> kSpecial = [] {
  std::unordered_set<std::string> s;
  s.max_load_factor(1.0f);
  for (const char* n :
       {"vkGetInstanceProcAddr", "vkGetDeviceProcAddr", "vkCreateInstance", "vkEnumerateInstanceExtensionProperties",
        "vkEnumerateInstanceLayerProperties", "vkCreateDevice", "vkCreateViSurfaceNN", "vkCreateDebugUtilsMessengerEXT",
        "vkCreateDebugReportCallbackEXT", "vkDestroyInstance", "vkEnumeratePhysicalDevices",
        "vkDestroyDebugUtilsMessengerEXT", "vkDestroyDebugReportCallbackEXT",
        "vkGetPhysicalDeviceQueueFamilyProperties", "vkGetPhysicalDeviceQueueFamilyProperties2",
        "vkGetPhysicalDeviceQueueFamilyProperties2KHR", "vkQueuePresentKHR", "vkGetDeviceQueue",
        "vkCreateSwapchainKHR", "vkAcquireNextImageKHR", "vkGetSwapchainImagesKHR", "vkDestroySwapchainKHR",
        "vkWaitForFences", "vkGetPhysicalDeviceSurfaceSupportKHR", "vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
        "vkGetPhysicalDeviceSurfaceFormatsKHR", "vkGetPhysicalDeviceSurfacePresentModesKHR", "vkDestroySurfaceKHR"})
    s.insert(n);
  return s;
}();

// Stores the loader's answers for `instance`, only the non-null ones: the renderer
// fills the same slots, and neither fill may wipe what the other found.
void fill_table(VkInstance instance) {
  // Called with the null instance by bootstrap and again with the guest's instance after
  // vkCreateInstance, so the instance-level answers overwrite the earlier ones wherever they are
  // non-null.
  for (u64 i = 0; i < g_entry_count; ++i) {
    PFN_vkVoidFunction fn = host_gipa(instance, g_entries[i].name);
    if (fn) std::memcpy(g_entries[i].slot, &fn, sizeof fn);
  }
}

// The result stays null when the loader has no such command.
template <typename T>
T lookup(VkInstance instance, const char* name) {
  return reinterpret_cast<T>(host_gipa(instance, name));
}

// Two-call enumeration with no layer name; the final resize trims the list when the second call
// wrote fewer entries than the first reported, and an absent entry point yields an empty list.
std::vector<VkExtensionProperties> host_instance_extensions() {
  std::vector<VkExtensionProperties> list;
  if (!host_enum_inst_ext) return list;
  u32 count = 0;
  host_enum_inst_ext(nullptr, &count, nullptr);
  list.resize(count);
  if (count) host_enum_inst_ext(nullptr, &count, list.data());
  list.resize(std::min<size_t>(count, list.size()));
  return list;
}

// Exact, case-sensitive comparison against each host extension name.
bool listed(const std::vector<VkExtensionProperties>& list, const std::string& name) {
  for (const auto& e : list)
    if (name == e.extensionName) return true;
  return false;
}

bool contains(const std::vector<std::string>& list, const char* name) {
  for (const auto& s : list)
    if (s == name) return true;
  return false;
}

// The guest's array of `count` name pointers at `names`, or false when it cannot be read.
bool guest_names(u32 count, u64 names, std::vector<std::string>& out) {
  // A zero count succeeds without touching names, even when it is null; otherwise names are
  // appended to out, which is not cleared first.
  if (count == 0) return true;
  if (count > kMaxNames || !names) return false;
  const u64* p = reinterpret_cast<const u64*>(names);
  for (u32 i = 0; i < count; ++i) out.push_back(guest_name(p[i]));
  return true;
}

// Two-call output of `records` into the guest's count pointer and array; the result.
template <typename T>
VkResult two_call(const std::vector<T>& records, u64 count_address, u64 array_address) {
  // Example: five records and a guest count of 3 copy three, set count to 3 and answer
  // VK_INCOMPLETE; a count of 8 copies all five and sets count to 5; a null array only writes 5.
  if (!count_address) return VK_ERROR_INITIALIZATION_FAILED;
  u32* count = reinterpret_cast<u32*>(count_address);
  u32 total = u32(records.size());
  if (!array_address) {
    *count = total;
    return VK_SUCCESS;
  }
  u32 n = std::min(*count, total);
  if (n) std::memcpy(reinterpret_cast<void*>(array_address), records.data(), sizeof(T) * n);
  *count = n;
  return n < total ? VK_INCOMPLETE : VK_SUCCESS;
}

// Returns VK_FALSE, as Vulkan asks of application callbacks, so the reported call is not aborted;
// a null message logs an empty line.
VKAPI_ATTR VkBool32 VKAPI_CALL log_message(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                           const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  log("[vk] %s", data && data->pMessage ? data->pMessage : "");
  return VK_FALSE;
}

// x0 is the instance and x1 the name; a null instance stands for the guest's own. The answer is
// either a bridge thunk address from hle_address or 0, so host entry points never reach the guest;
// null answers are always logged, bridged ones only when tracing.
void w_vkGetInstanceProcAddr(CPU& c) {
  bootstrap();
  std::string name = guest_name(c.x[1]);
  VkInstance instance = c.x[0] ? reinterpret_cast<VkInstance>(c.x[0]) : g_instance;
  bool known = host_gipa(instance, name.c_str()) != nullptr;
  u64 answer = 0;
  if (kSpecial.count(name) || (known && hle_lookup(name.c_str()))) answer = hle_address(name.c_str());
  c.x[0] = answer;
  if (!answer || g_trace) log("vkGetInstanceProcAddr(%s) -> %s", name.c_str(), answer ? "bridged" : "null");
}

// No bootstrap here: before vkCreateInstance host_gdpa is null, known stays false and only
// kSpecial names get a thunk.
void w_vkGetDeviceProcAddr(CPU& c) {
  std::string name = guest_name(c.x[1]);
  bool known = host_gdpa && host_gdpa(reinterpret_cast<VkDevice>(c.x[0]), name.c_str()) != nullptr;
  u64 answer = 0;
  if (kSpecial.count(name) || (known && hle_lookup(name.c_str()))) answer = hle_address(name.c_str());
  c.x[0] = answer;
  if (!answer || g_trace) log("vkGetDeviceProcAddr(%s) -> %s", name.c_str(), answer ? "bridged" : "null");
}

// The guest sees the host's instance extensions plus VK_NN_vi_surface at spec version 1, which the
// bridge itself provides; x1 and x2 are the count and array pointers.
void w_vkEnumerateInstanceExtensionProperties(CPU& c) {
  bootstrap();
  std::vector<VkExtensionProperties> list = host_instance_extensions();
  VkExtensionProperties vi{};
  std::strcpy(vi.extensionName, "VK_NN_vi_surface");
  vi.specVersion = 1;
  list.push_back(vi);
  c.x[0] = u32(two_call(list, c.x[1], c.x[2]));
}

// Always reports zero layers, even when the validation layer is enabled internally; a null count
// pointer fails.
void w_vkEnumerateInstanceLayerProperties(CPU& c) {
  bootstrap();
  if (!c.x[0]) {
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  *reinterpret_cast<u32*>(c.x[0]) = 0;
  c.x[0] = VK_SUCCESS;
}

void w_vkCreateInstance(CPU& c) {
  bootstrap();
  game::renderer_start();
  static VkDebugUtilsMessengerCreateInfoEXT dbg = [] {
    VkDebugUtilsMessengerCreateInfoEXT d{};
    d.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    return d;
  }();
  VkInstanceCreateInfo info{};
  std::vector<std::string> wanted;
  if (!c.x[0] || !c.x[2]) {
    log("vkCreateInstance: no create info or no place for the instance");
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  // pApplicationInfo still points into guest memory; pNext, the layers and the extensions are
  // replaced below before the host call.
  std::memcpy(&info, reinterpret_cast<const void*>(c.x[0]), sizeof info);
  if (!guest_names(info.enabledExtensionCount, reinterpret_cast<u64>(info.ppEnabledExtensionNames), wanted)) {
    log("vkCreateInstance: unreadable extension list (%u names)", info.enabledExtensionCount);
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  std::vector<VkExtensionProperties> host = host_instance_extensions();
  std::vector<std::string> names;
  for (const std::string& n : wanted) {
    // VK_NN_vi_surface is always dropped, as are names the host lacks, and names keeps only the
    // first of any duplicates: wanting VK_NN_vi_surface and VK_KHR_surface twice leaves just
    // VK_KHR_surface.
    bool stays = n != "VK_NN_vi_surface" && listed(host, n);
    log("vkCreateInstance: game wants %s%s", n.c_str(), stays ? "" : " (not on this host, dropped)");
    if (stays && !contains(names, n.c_str())) names.push_back(n);
  }
  // The generic surface extension and the platform's own are added whether or not the guest asked
  // for them.
  if (!contains(names, "VK_KHR_surface")) names.emplace_back("VK_KHR_surface");
  if (!contains(names, plat::vulkan_surface_extension())) names.emplace_back(plat::vulkan_surface_extension());
  const char* layer = "VK_LAYER_KHRONOS_validation";
  std::optional<std::string> validation = plat::env("NX_VK_VALIDATION");
  // Validation is on only when NX_VK_VALIDATION begins with '1'; it adds VK_EXT_debug_utils,
  // chains the static messenger info that logs through log_message, and enables the one layer.
  bool validate = validation && !validation->empty() && (*validation)[0] == '1';
  if (validate) {
    if (!contains(names, "VK_EXT_debug_utils")) names.emplace_back("VK_EXT_debug_utils");
    dbg.messageSeverity = 0x1100;
    dbg.messageType = 7;
    dbg.pfnUserCallback = log_message;
    info.pNext = &dbg;
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = &layer;
  } else {
    info.pNext = nullptr;
    info.enabledLayerCount = 0;
    info.ppEnabledLayerNames = nullptr;
  }
  // pointers borrows from names, so names must outlive the host call.
  std::vector<const char*> pointers;
  for (const auto& n : names) pointers.push_back(n.c_str());
  info.enabledExtensionCount = u32(pointers.size());
  info.ppEnabledExtensionNames = pointers.data();
  VkInstance instance = VK_NULL_HANDLE;
  // With no host vkCreateInstance the call fails without reaching the host.
  VkResult r = host_create_instance ? host_create_instance(&info, nullptr, &instance) : VK_ERROR_INITIALIZATION_FAILED;
  log("vkCreateInstance -> %d (%zu extensions, %zu layers)", int(r), pointers.size(), size_t(info.enabledLayerCount));
  if (r != VK_SUCCESS) {
    c.x[0] = u32(r);
    return;
  }
  // Only on success: the guest's instance replaces any earlier one, the table is refilled with its
  // answers, and offers learns the instance with the requested API version (0 without application
  // info) and the final extension list.
  g_instance = instance;
  fill_table(instance);
  host_destroy_instance = lookup<PFN_vkDestroyInstance>(instance, "vkDestroyInstance");
  host_create_device = lookup<PFN_vkCreateDevice>(instance, "vkCreateDevice");
  host_gdpa = lookup<PFN_vkGetDeviceProcAddr>(instance, "vkGetDeviceProcAddr");
  host_enum_phys = lookup<PFN_vkEnumeratePhysicalDevices>(instance, "vkEnumeratePhysicalDevices");
  offers::add_instance(instance, info.pApplicationInfo ? info.pApplicationInfo->apiVersion : 0, names, host_gipa,
                       host_enum_phys);
  *reinterpret_cast<VkInstance*>(c.x[2]) = instance;
  c.x[0] = VK_SUCCESS;
}

void w_vkDestroyInstance(CPU& c) {
  if (!host_destroy_instance) return;
  VkInstance instance = reinterpret_cast<VkInstance>(c.x[0]);
  // Taken before the fields are cleared so this call still reaches the host destroy; with no
  // instance yet created the function returned above without touching anything.
  PFN_vkDestroyInstance destroy = host_destroy_instance;
  // What was looked up with the destroyed instance must not be called again.
  if (instance && instance == g_instance) {
    g_instance = VK_NULL_HANDLE;
    host_destroy_instance = nullptr;
    host_create_device = nullptr;
    host_gdpa = nullptr;
    host_enum_phys = nullptr;
    g_physical = VK_NULL_HANDLE;
  }
  // offers forgets the instance before the host destroys it.
  offers::remove_instance(instance);
  destroy(instance, nullptr);
}

void w_vkCreateDevice(CPU& c) {
  // x0 is the physical device, x1 the create info and x3 where the device goes; x2 is not read.
  if (!c.x[1] || !c.x[3]) {
    log("vkCreateDevice: no create info or no place for the device");
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  VkPhysicalDevice physical = reinterpret_cast<VkPhysicalDevice>(c.x[0]);
  VkDeviceCreateInfo info{};
  std::memcpy(&info, reinterpret_cast<const void*>(c.x[1]), sizeof info);
  std::vector<std::string> wanted;
  if (!guest_names(info.enabledExtensionCount, reinterpret_cast<u64>(info.ppEnabledExtensionNames), wanted)) {
    log("vkCreateDevice: unreadable extension list (%u names)", info.enabledExtensionCount);
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  std::vector<VkExtensionProperties> host;
  // With no device extension enumeration the host list stays empty and every requested extension
  // is dropped; unlike the instance path, duplicates are kept.
  if (p_vkEnumerateDeviceExtensionProperties) {
    u32 count = 0;
    p_vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
    host.resize(count);
    if (count) p_vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, host.data());
    host.resize(std::min<size_t>(count, host.size()));
  }
  std::vector<std::string> names;
  for (const std::string& n : wanted) {
    bool stays = listed(host, n);
    log("vkCreateDevice: game wants %s%s", n.c_str(), stays ? "" : " (not on this GPU, dropped)");
    if (stays) names.push_back(n);
  }
  std::vector<const char*> pointers;
  for (const auto& n : names) pointers.push_back(n.c_str());
  info.enabledExtensionCount = u32(pointers.size());
  // Layers are cleared and an empty extension list is passed as a null pointer.
  info.ppEnabledExtensionNames = pointers.empty() ? nullptr : pointers.data();
  info.enabledLayerCount = 0;
  info.ppEnabledLayerNames = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  VkResult r = host_create_device ? host_create_device(physical, &info, nullptr, &device) : VK_ERROR_INITIALIZATION_FAILED;
  log("vkCreateDevice -> %d", int(r));
  if (r != VK_SUCCESS) {
    c.x[0] = u32(r);
    return;
  }
  // On success offers records the device with its physical device, the kept extensions and
  // host_gdpa.
  offers::add_device(device, physical, names, host_gdpa);
  *reinterpret_cast<VkDevice*>(c.x[3]) = device;
  c.x[0] = VK_SUCCESS;
}

void w_create_debug_callback(CPU& c) {
  // No host messenger or report callback is made: the guest gets a fixed non-zero handle and its
  // callbacks are never called; a null output pointer fails.
  if (c.x[3]) *reinterpret_cast<u64*>(c.x[3]) = 0xDEB6;
  c.x[0] = c.x[3] ? u32(VK_SUCCESS) : u32(VK_ERROR_INITIALIZATION_FAILED);
}

// Nothing was created, so there is nothing to free.
void w_destroy_debug_callback(CPU&) {}

// Name-to-wrapper pairs for the HLE table; both debug object kinds share one create and one
// destroy wrapper.
const HleRegistrar g_registrations[] = {
    {"vkGetInstanceProcAddr", hle_fn<w_vkGetInstanceProcAddr>},
    {"vkGetDeviceProcAddr", hle_fn<w_vkGetDeviceProcAddr>},
    {"vkEnumerateInstanceExtensionProperties", hle_fn<w_vkEnumerateInstanceExtensionProperties>},
    {"vkEnumerateInstanceLayerProperties", hle_fn<w_vkEnumerateInstanceLayerProperties>},
    {"vkCreateInstance", hle_fn<w_vkCreateInstance>},
    {"vkDestroyInstance", hle_fn<w_vkDestroyInstance>},
    {"vkEnumeratePhysicalDevices", hle_fn<w_vkEnumeratePhysicalDevices>},
    {"vkCreateDevice", hle_fn<w_vkCreateDevice>},
    {"vkGetPhysicalDeviceQueueFamilyProperties", hle_fn<w_vkGetPhysicalDeviceQueueFamilyProperties>},
    {"vkGetPhysicalDeviceQueueFamilyProperties2", hle_fn<w_vkGetPhysicalDeviceQueueFamilyProperties2>},
    {"vkGetPhysicalDeviceQueueFamilyProperties2KHR", hle_fn<w_vkGetPhysicalDeviceQueueFamilyProperties2KHR>},
    {"vkCreateViSurfaceNN", hle_fn<w_vkCreateViSurfaceNN>},
    {"vkDestroySurfaceKHR", hle_fn<w_vkDestroySurfaceKHR>},
    {"vkGetPhysicalDeviceSurfaceSupportKHR", hle_fn<w_vkGetPhysicalDeviceSurfaceSupportKHR>},
    {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", hle_fn<w_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>},
    {"vkGetPhysicalDeviceSurfaceFormatsKHR", hle_fn<w_vkGetPhysicalDeviceSurfaceFormatsKHR>},
    {"vkGetPhysicalDeviceSurfacePresentModesKHR", hle_fn<w_vkGetPhysicalDeviceSurfacePresentModesKHR>},
    {"vkCreateDebugUtilsMessengerEXT", hle_fn<w_create_debug_callback>},
    {"vkCreateDebugReportCallbackEXT", hle_fn<w_create_debug_callback>},
    {"vkDestroyDebugUtilsMessengerEXT", hle_fn<w_destroy_debug_callback>},
    {"vkDestroyDebugReportCallbackEXT", hle_fn<w_destroy_debug_callback>},
};

}  // namespace

// Runs once through call_once even with concurrent callers; a missing loader goes to fatal.
void bootstrap() {
  std::call_once(g_boot, [] {
    PFN_vkGetInstanceProcAddr gipa = plat::vulkan_get_instance_proc_addr();
    if (!gipa) fatal("no Vulkan loader");
    host_gipa = gipa;
    host_create_instance = lookup<PFN_vkCreateInstance>(VK_NULL_HANDLE, "vkCreateInstance");
    host_enum_inst_ext =
        lookup<PFN_vkEnumerateInstanceExtensionProperties>(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties");
    host_enum_inst_layers =
        lookup<PFN_vkEnumerateInstanceLayerProperties>(VK_NULL_HANDLE, "vkEnumerateInstanceLayerProperties");
    fill_table(VK_NULL_HANDLE);
  });
}

// Null until bootstrap has run.
PFN_vkGetInstanceProcAddr host_loader() { return host_gipa; }
VkInstance guest_instance() { return g_instance; }
PFN_vkEnumeratePhysicalDevices host_enumerate_physical() { return host_enum_phys; }
void set_physical(VkPhysicalDevice physical) { g_physical = physical; }

std::string guest_name(u64 address) {
  if (!address) return {};
  const char* p = reinterpret_cast<const char*>(address);
  // Reads at most 255 bytes, so a longer guest string is cut at 255 characters and needs no
  // terminator within that span.
  return std::string(p, strnlen(p, 255));
}

namespace bridge {
// Null until set_physical is called, and null again after the guest destroys its instance.
VkPhysicalDevice physical() { return g_physical; }
}  // namespace bridge

}  // namespace nx::vk
