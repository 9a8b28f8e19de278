// The guest sees one GPU (a discrete one when the host has one) with at most three
// queue families, as on the console it was built for.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/log.h"
#include "vk/vk_bridge_parts.h"
#include "vk/vk_gen.h"
#include "vk/vk_wrap.h"

namespace nx::vk {

namespace {
constexpr u32 kMaxFamilies = 3;
}  // namespace

std::size_t choose_physical(const std::vector<u32>& types) {
  for (std::size_t i = 0; i < types.size(); ++i)
    if (types[i] == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return i;
  return types.empty() ? SIZE_MAX : 0;
}

void w_vkEnumeratePhysicalDevices(CPU& c) {
  PFN_vkEnumeratePhysicalDevices enumerate = host_enumerate_physical();
  if (!enumerate || !c.x[1]) {
    log("vkEnumeratePhysicalDevices: %s", enumerate ? "no count pointer" : "no instance yet");
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  VkInstance instance = reinterpret_cast<VkInstance>(c.x[0]);
  u32 count = 0;
  enumerate(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  if (count) enumerate(instance, &count, devices.data());
  devices.resize(std::min<size_t>(count, devices.size()));
  std::vector<u32> types;
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties props{};
    p_vkGetPhysicalDeviceProperties(d, &props);
    types.push_back(props.deviceType);
  }
  std::vector<VkPhysicalDevice> shown;
  if (std::size_t pick = choose_physical(types); pick != SIZE_MAX) {
    VkPhysicalDevice d = devices[pick];
    shown.push_back(d);
    set_physical(d);
    VkPhysicalDeviceProperties props{};
    p_vkGetPhysicalDeviceProperties(d, &props);
    log("vk: using %s (api %u.%u.%u)", props.deviceName, (props.apiVersion >> 22) & 0x7F,
        (props.apiVersion >> 12) & 0x3FF, props.apiVersion & 0xFFF);
  }
  u32* guest_count = reinterpret_cast<u32*>(c.x[1]);
  u32 total = u32(shown.size());
  if (!c.x[2]) {
    *guest_count = total;
    c.x[0] = VK_SUCCESS;
    return;
  }
  u32 n = std::min(*guest_count, total);
  if (n) std::memcpy(reinterpret_cast<void*>(c.x[2]), shown.data(), sizeof(VkPhysicalDevice) * n);
  *guest_count = n;
  c.x[0] = n < total ? u32(VK_INCOMPLETE) : u32(VK_SUCCESS);
}

void w_vkGetPhysicalDeviceQueueFamilyProperties(CPU& c) {
  if (!wrap::offered_by_name(c, "vkGetPhysicalDeviceQueueFamilyProperties", wrap::Absent::kVoid)) return;
  if (!c.x[1] || !p_vkGetPhysicalDeviceQueueFamilyProperties) return;
  VkPhysicalDevice physical = reinterpret_cast<VkPhysicalDevice>(c.x[0]);
  u32 count = 0;
  p_vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  if (count) p_vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  families.resize(std::min<u32>({count, u32(families.size()), kMaxFamilies}));
  u32* guest_count = reinterpret_cast<u32*>(c.x[1]);
  u32 kept = u32(families.size());
  if (!c.x[2]) {
    *guest_count = kept;
    return;
  }
  u32 n = std::min(*guest_count, kept);
  if (n) std::memcpy(reinterpret_cast<void*>(c.x[2]), families.data(), sizeof(VkQueueFamilyProperties) * n);
  *guest_count = n;
}

namespace {
// The query under either of its names: each name is offered by what adds it (Vulkan 1.1,
// or the instance extension), and is passed on as the host command of the same name, so
// that a 1.0 instance with the extension never reaches the core command.
void queue_families2(CPU& c, const char* name, PFN_vkGetPhysicalDeviceQueueFamilyProperties2 host) {
  if (!wrap::offered_by_name(c, name, wrap::Absent::kVoid)) return;
  if (!c.x[1] || !host) return;
  VkPhysicalDevice physical = reinterpret_cast<VkPhysicalDevice>(c.x[0]);
  u32 count = 0;
  host(physical, &count, nullptr);
  count = std::min(count, kMaxFamilies);
  u32* guest_count = reinterpret_cast<u32*>(c.x[1]);
  if (!c.x[2]) {
    *guest_count = count;
    return;
  }
  // The host fills the guest's own records, chained structures included.
  u32 n = std::min(count, *guest_count);
  host(physical, &n, reinterpret_cast<VkQueueFamilyProperties2*>(c.x[2]));
  *guest_count = n;
}
}  // namespace

void w_vkGetPhysicalDeviceQueueFamilyProperties2(CPU& c) {
  queue_families2(c, "vkGetPhysicalDeviceQueueFamilyProperties2", p_vkGetPhysicalDeviceQueueFamilyProperties2);
}

void w_vkGetPhysicalDeviceQueueFamilyProperties2KHR(CPU& c) {
  queue_families2(c, "vkGetPhysicalDeviceQueueFamilyProperties2KHR", p_vkGetPhysicalDeviceQueueFamilyProperties2KHR);
}

}  // namespace nx::vk
