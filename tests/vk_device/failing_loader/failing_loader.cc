// A stand-in for the Vulkan loader, put first on the library path of the bring-up
// failure children. It hands out the real loader's functions, except that the one named
// by NX_TEST_VK_FAIL fails: "vkCreateFence" from its first call on, "vkCreateFence:2"
// from its second. Built as a shared library of its own, never linked into a test.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <vulkan/vulkan_core.h>

namespace {

constexpr VkResult kFailure = VK_ERROR_OUT_OF_DEVICE_MEMORY;

// Opens the real loader at NX_REAL_VULKAN_LOADER once and caches its vkGetInstanceProcAddr; if the
// library or symbol is missing it stays null and every lookup through this library returns null.
PFN_vkGetInstanceProcAddr real_gipa() {
  static const PFN_vkGetInstanceProcAddr p = [] {
    void* lib = dlopen(NX_REAL_VULKAN_LOADER, RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr")) : nullptr;
  }();
  return p;
}

// name is the entry point to fail; from is the call number, counted from 1, at which failing
// starts.
struct Failure {
  std::string name;
  unsigned from = 1;
};

// Parsed once from NX_TEST_VK_FAIL: "vkCreateFence:2" becomes name "vkCreateFence", from 2. A
// suffix atoi cannot read gives 0, so failing starts on the first call.
const Failure& failure() {
  static const Failure f = [] {
    Failure out;
    const char* v = std::getenv("NX_TEST_VK_FAIL");
    if (!v) return out;
    out.name = v;
    if (size_t colon = out.name.find(':'); colon != std::string::npos) {
      out.from = unsigned(std::atoi(out.name.c_str() + colon + 1));
      out.name.resize(colon);
    }
    return out;
  }();
  return f;
}

// A single call counter; wrap stores only one real function, that of the one named entry point.
unsigned g_calls = 0;  // bring-up runs on one thread
PFN_vkVoidFunction g_real = nullptr;

bool fails() { return ++g_calls >= failure().from; }

template <typename Fn>
Fn real() {
  return reinterpret_cast<Fn>(g_real);
}

// vkCreate*, vkAllocateMemory: (device, info, allocator, handle out).
template <typename Info, typename Handle>
VkResult VKAPI_CALL create(VkDevice d, const Info* info, const VkAllocationCallbacks* a, Handle* out) {
  // On failure the out handle is set to null so callers never see a stale value.
  if (!fails()) return real<VkResult(VKAPI_PTR*)(VkDevice, const Info*, const VkAllocationCallbacks*, Handle*)>()(d, info, a, out);
  *out = VK_NULL_HANDLE;
  return kFailure;
}

VkResult VKAPI_CALL allocate_command_buffers(VkDevice d, const VkCommandBufferAllocateInfo* info,
                                             VkCommandBuffer* out) {
  if (!fails()) return real<PFN_vkAllocateCommandBuffers>()(d, info, out);
  // Every requested command buffer slot is nulled, commandBufferCount of them.
  for (unsigned i = 0; i < info->commandBufferCount; ++i) out[i] = VK_NULL_HANDLE;
  return kFailure;
}

VkResult VKAPI_CALL bind_buffer_memory(VkDevice d, VkBuffer b, VkDeviceMemory m, VkDeviceSize offset) {
  if (!fails()) return real<PFN_vkBindBufferMemory>()(d, b, m, offset);
  return kFailure;
}

VkResult VKAPI_CALL map_memory(VkDevice d, VkDeviceMemory m, VkDeviceSize offset, VkDeviceSize size,
                               VkMemoryMapFlags flags, void** out) {
  if (!fails()) return real<PFN_vkMapMemory>()(d, m, offset, size, flags, out);
  *out = nullptr;
  return kFailure;
}

void VKAPI_CALL get_device_queue(VkDevice d, uint32_t family, uint32_t index, VkQueue* out) {
  // The real call always runs; on failure its queue is then overwritten with null.
  real<PFN_vkGetDeviceQueue>()(d, family, index, out);
  if (fails()) *out = VK_NULL_HANDLE;
}

// A GPU that offers Vulkan 1.2 only.
void VKAPI_CALL get_properties(VkPhysicalDevice p, VkPhysicalDeviceProperties* out) {
  // The real properties are filled in first, so only apiVersion changes when failing.
  real<PFN_vkGetPhysicalDeviceProperties>()(p, out);
  if (fails()) out->apiVersion = VK_MAKE_API_VERSION(0, 1, 2, 0);
}

// The window surface (an instance command; the create info is not looked at).
VkResult VKAPI_CALL create_surface(VkInstance i, const void* info, const VkAllocationCallbacks* a, VkSurfaceKHR* out) {
  // Goes through the shared counter like the others; a failure returns a null surface.
  if (!fails())
    return real<VkResult(VKAPI_PTR*)(VkInstance, const void*, const VkAllocationCallbacks*, VkSurfaceKHR*)>()(i, info, a, out);
  *out = VK_NULL_HANDLE;
  return kFailure;
}

PFN_vkVoidFunction stand_in(const char* name) {
  struct Entry {
    const char* name;
    PFN_vkVoidFunction fn;
  };
  static const Entry entries[] = {
      {"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(get_properties)},
      {"vkCreateXlibSurfaceKHR", reinterpret_cast<PFN_vkVoidFunction>(create_surface)},
      {"vkGetDeviceQueue", reinterpret_cast<PFN_vkVoidFunction>(get_device_queue)},
      {"vkCreateCommandPool", reinterpret_cast<PFN_vkVoidFunction>(create<VkCommandPoolCreateInfo, VkCommandPool>)},
      {"vkAllocateCommandBuffers", reinterpret_cast<PFN_vkVoidFunction>(allocate_command_buffers)},
      {"vkCreateFence", reinterpret_cast<PFN_vkVoidFunction>(create<VkFenceCreateInfo, VkFence>)},
      {"vkCreateSemaphore", reinterpret_cast<PFN_vkVoidFunction>(create<VkSemaphoreCreateInfo, VkSemaphore>)},
      {"vkCreateBuffer", reinterpret_cast<PFN_vkVoidFunction>(create<VkBufferCreateInfo, VkBuffer>)},
      {"vkAllocateMemory", reinterpret_cast<PFN_vkVoidFunction>(create<VkMemoryAllocateInfo, VkDeviceMemory>)},
      {"vkBindBufferMemory", reinterpret_cast<PFN_vkVoidFunction>(bind_buffer_memory)},
      {"vkMapMemory", reinterpret_cast<PFN_vkVoidFunction>(map_memory)},
      {"vkCreateDescriptorPool",
       reinterpret_cast<PFN_vkVoidFunction>(create<VkDescriptorPoolCreateInfo, VkDescriptorPool>)},
  };
  for (const Entry& e : entries)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}

// The real vkGetDeviceProcAddr, captured when the application looks that name up.
PFN_vkGetDeviceProcAddr g_real_gdpa = nullptr;

PFN_vkVoidFunction wrap(const char* name, PFN_vkVoidFunction real_fn);

// Device-level lookups also pass through wrap, so device commands fetched per device get the same
// replacement.
PFN_vkVoidFunction VKAPI_CALL device_proc_addr(VkDevice d, const char* name) {
  return wrap(name, g_real_gdpa(d, name));
}

PFN_vkVoidFunction wrap(const char* name, PFN_vkVoidFunction real_fn) {
  if (!real_fn) return nullptr;
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    g_real_gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(real_fn);
    return reinterpret_cast<PFN_vkVoidFunction>(device_proc_addr);
  }
  if (failure().name != name) return real_fn;
  PFN_vkVoidFunction fn = stand_in(name);
  if (!fn) return real_fn;
  g_real = real_fn;
  return fn;
}

}  // namespace

// The exported loader entry: asked for itself it returns this function, so later instance lookups
// keep going through the wrapper.
extern "C" VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name) {
  if (!real_gipa()) return nullptr;
  if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) return reinterpret_cast<PFN_vkVoidFunction>(vkGetInstanceProcAddr);
  return wrap(name, real_gipa()(instance, name));
}
