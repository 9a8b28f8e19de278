// The bridge's files among themselves: the loader entry, the guest's instance, the
// hand-written wrappers they register, and the pure rules tests reach directly.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/cpu.h"

namespace nx::vk {

// Takes the loader's vkGetInstanceProcAddr and fills the table with its null-instance
// answers, once; "no Vulkan loader" through fatal when there is none.
void bootstrap();
// The loader entry; null before the bootstrap.
PFN_vkGetInstanceProcAddr host_loader();
// The guest's instance and the instance's vkEnumeratePhysicalDevices; null before a
// guest instance exists and after the guest destroyed it.
VkInstance guest_instance();
PFN_vkEnumeratePhysicalDevices host_enumerate_physical();
void set_physical(VkPhysicalDevice physical);

// The index of the device the guest is shown, from the devices' VkPhysicalDeviceType
// in host order: the first discrete GPU, else the first device; SIZE_MAX for none.
std::size_t choose_physical(const std::vector<u32>& types);

// Copies a guest string of at most 255 bytes (a null pointer reads as "").
std::string guest_name(u64 address);

// Hand-written wrappers, registered by the bridge's own file.
void w_vkEnumeratePhysicalDevices(CPU& c);
void w_vkGetPhysicalDeviceQueueFamilyProperties(CPU& c);
void w_vkGetPhysicalDeviceQueueFamilyProperties2(CPU& c);
void w_vkGetPhysicalDeviceQueueFamilyProperties2KHR(CPU& c);
void w_vkCreateViSurfaceNN(CPU& c);
void w_vkDestroySurfaceKHR(CPU& c);
void w_vkGetPhysicalDeviceSurfaceSupportKHR(CPU& c);
void w_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(CPU& c);
void w_vkGetPhysicalDeviceSurfaceFormatsKHR(CPU& c);
void w_vkGetPhysicalDeviceSurfacePresentModesKHR(CPU& c);

// The four surface queries for a given window generation (the wrappers pass the
// platform's): a bridge surface whose re-make fails answers VK_ERROR_SURFACE_LOST_KHR
// without a host call.
enum class SurfaceQuery { kSupport, kCapabilities, kFormats, kPresentModes };
void surface_query(CPU& c, SurfaceQuery query, u64 generation);

}  // namespace nx::vk
