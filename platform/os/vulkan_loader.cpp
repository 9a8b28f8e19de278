// The Vulkan loader, opened by name at run time, and the window's Xlib surface.
#include "platform/os/vulkan_loader.h"

#include <dlfcn.h>

#include "platform/os/window/window_native.h"

#define VK_USE_PLATFORM_XLIB_KHR
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

namespace nx::plat {

PFN_vkGetInstanceProcAddr vulkan_get_instance_proc_addr() {
  // Each call opens the loader again; the system keeps one copy and it is never closed.
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  return reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
}

const char* vulkan_surface_extension() { return "VK_KHR_xlib_surface"; }

VkResult vulkan_create_surface(VkInstance instance, void* window, std::uint64_t* surface_out,
                               PFN_vkGetInstanceProcAddr get_proc) {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkResult result = VK_ERROR_EXTENSION_NOT_PRESENT;
  auto create =
      get_proc ? reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(get_proc(instance, "vkCreateXlibSurfaceKHR"))
               : nullptr;
  NativeWindow native{};
  if (!create) {
    result = VK_ERROR_EXTENSION_NOT_PRESENT;
  } else if (!native_window(window, native)) {
    result = VK_ERROR_INITIALIZATION_FAILED;
  } else {
    VkXlibSurfaceCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
    info.dpy = static_cast<Display*>(native.display);
    info.window = static_cast<Window>(native.window);
    result = create(instance, &info, nullptr, &surface);
  }
  if (surface_out) *surface_out = reinterpret_cast<std::uint64_t>(surface);
  return result;
}

}  // namespace nx::plat
