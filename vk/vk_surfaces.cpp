// Guest surfaces: the console's surface command makes a host surface on the game
// window under a handle of the bridge's own, and every later surface command is
// translated to the current host surface, re-made when the window was re-created.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/os/vulkan_loader.h"
#include "platform/os/window/game_window.h"
#include "runtime/log.h"
#include "vk/vk_bridge.h"
#include "vk/vk_bridge_parts.h"
#include "vk/vk_gen.h"
#include "vk/vk_wrap.h"

namespace nx::vk {

namespace {

// One bridge surface: the instance and window it was made on, the window generation it matches,
// and its current host surface as a raw handle. A host of 0 means either that the last re-make
// failed or that a thread is re-making it right now.
struct SurfaceInfo {
  VkInstance instance = VK_NULL_HANDLE;
  void* window = nullptr;
  u64 generation = 0;
  u64 host = 0;  // 0: none
};

// Guards g_surfaces only; never held across a host call.
std::mutex g_lock;
// Keyed by the handle given to the guest. Only the guest's destroy erases an entry, so a handle in
// the bridge range that is missing here is a destroyed surface.
std::unordered_map<u64, SurfaceInfo> g_surfaces;
constexpr u64 kFirstHandle = 0xFA4E00000001ull;
// Handles only count up and are never reused, so a range check alone tells a bridge handle, live
// or destroyed, from any other. Swapchains take their handles from the same counter through
// new_handle.
std::atomic<u64> g_next_handle{kFirstHandle};

// A surface of 0 means none and is skipped, so callers can pass a failed or stale result without
// checking it first.
void destroy_host(VkInstance instance, u64 surface) {
  if (surface && p_vkDestroySurfaceKHR)
    p_vkDestroySurfaceKHR(instance, reinterpret_cast<VkSurfaceKHR>(surface), nullptr);
}

// Bridged without current means a bridge surface with no usable host surface. Not bridged means a
// handle that is passed through to the host unchanged.
struct Translation {
  bool bridged = false;  // the handle is a bridge surface, or was one
  bool current = false;  // its host surface is up to date
  u64 host = 0;
};

// Brings a bridge surface up to date for window generation g.
Translation refresh_surface(u64 handle, u64 g) {
  // Copied under the lock so that all host calls below run with the lock released.
  SurfaceInfo entry;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_surfaces.find(handle);
    if (it == g_surfaces.end()) return {bridge::is_bridge_handle(handle), false, 0};
    if (it->second.host && it->second.generation == g) return {true, true, it->second.host};
    entry = it->second;
    // Clearing host claims the re-make. A caller that arrives meanwhile sees 0 and makes its own
    // surface, and the second locked section decides which surface is kept.
    it->second.host = 0;  // this thread re-makes it
  }
  // Only an existing host surface is torn down. The swapchains made on it go first, because a
  // surface must outlive its swapchains.
  if (entry.host) {
    bridge::drop_host_swapchains(handle);
    destroy_host(entry.instance, entry.host);
    plat::release_window(entry.window);
  }
  void* window = plat::create_window();
  u64 surface = 0;
  VkResult r = plat::vulkan_create_surface(entry.instance, window, &surface, host_loader());
  log("vk: surface re-made on window %p (generation %llu): %d", window, static_cast<unsigned long long>(g), int(r));
  // A failed create stores 0 with generation g. The next call sees no host and tries again, and
  // until then it reports not current.
  if (r != VK_SUCCESS) surface = 0;
  u64 stale = 0;
  Translation out{true, false, 0};
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_surfaces.find(handle);
    if (it == g_surfaces.end()) {
      stale = surface;  // destroyed meanwhile
    } else if (it->second.host) {
      stale = surface;  // another thread re-made it first
      out = {true, true, it->second.host};
    } else {
      it->second.window = window;
      it->second.generation = g;
      it->second.host = surface;
      out = {true, surface != 0, surface};
    }
  }
  // Any surface that lost the race is destroyed outside the lock; a 0 is skipped.
  destroy_host(entry.instance, stale);
  return out;
}

}  // namespace

// x0 is the instance, x1 the create info and x3 where the handle goes. The guest gets a bridge
// handle, never the host surface, so the host surface can later be replaced without the guest
// knowing.
void w_vkCreateViSurfaceNN(CPU& c) {
  VkInstance instance = reinterpret_cast<VkInstance>(c.x[0]);
  if (!c.x[1] || !c.x[3]) {
    log("vkCreateViSurfaceNN: no create info or no place for the surface");
    c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
    return;
  }
  // The window pointer is read from byte 24 of the guest's create info.
  void* window = *reinterpret_cast<void* const*>(c.x[1] + 24);
  u64 surface = 0;
  VkResult r = plat::vulkan_create_surface(instance, window, &surface, host_loader());
  log("vkCreateViSurfaceNN -> %s surface on %p: %d", plat::vulkan_surface_extension(), window, int(r));
  if (r != VK_SUCCESS) {
    c.x[0] = u32(r);
    return;
  }
  u64 handle = bridge::new_handle();
  *reinterpret_cast<u64*>(c.x[3]) = handle;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // The current window generation is stored, so the first use after the window is re-created
    // re-makes the host surface.
    g_surfaces[handle] = SurfaceInfo{instance, window, plat::window_generation(), surface};
  }
  c.x[0] = VK_SUCCESS;
}

// The entry is erased before anything is freed. A refresh running at the same time then finds it
// gone and destroys the surface it just made as stale.
void w_vkDestroySurfaceKHR(CPU& c) {
  if (!wrap::offered_by_name(c, "vkDestroySurfaceKHR", wrap::Absent::kVoid)) return;
  SurfaceInfo entry;
  bool bridged = false;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (auto it = g_surfaces.find(c.x[1]); it != g_surfaces.end()) {
      entry = it->second;
      bridged = true;
      g_surfaces.erase(it);
    }
  }
  if (!bridged) {
    // A bridge-range handle that is not in the map was already destroyed, so nothing is freed. Any
    // other handle is a host surface and goes straight to the host.
    if (bridge::is_bridge_handle(c.x[1])) return wrap::gone(c, "vkDestroySurfaceKHR", wrap::Object::kSurface, wrap::Absent::kVoid);
    destroy_host(reinterpret_cast<VkInstance>(c.x[0]), c.x[1]);
    return;
  }
  // Its swapchains' host swapchains go first, as the host requires.
  bridge::drop_host_swapchains(c.x[1]);
  // entry.host can be 0 after a failed re-make, and destroy_host skips that.
  destroy_host(entry.instance, entry.host);
  plat::release_window(entry.window);
}

// The shared body of the four surface queries. kNames is indexed by unsigned(query), so the enum's
// order must match the array.
void surface_query(CPU& c, SurfaceQuery query, u64 generation) {
  static const char* const kNames[] = {"vkGetPhysicalDeviceSurfaceSupportKHR",
                                       "vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
                                       "vkGetPhysicalDeviceSurfaceFormatsKHR",
                                       "vkGetPhysicalDeviceSurfacePresentModesKHR"};
  if (!wrap::offered_by_name(c, kNames[unsigned(query)], wrap::Absent::kResult)) return;
  // vkGetPhysicalDeviceSurfaceSupportKHR(physical, family, surface, pSupported) has the surface in
  // x2. The other three have it in x1.
  unsigned at = query == SurfaceQuery::kSupport ? 2 : 1;  // the surface's register
  if (bridge::surface_gone(c.x[at]))
    return wrap::gone(c, kNames[unsigned(query)], wrap::Object::kSurface, wrap::Absent::kResult);
  Translation t = refresh_surface(c.x[at], generation);
  // A bridge surface with no up-to-date host surface answers VK_ERROR_SURFACE_LOST_KHR and makes
  // no host call.
  if (t.bridged && !t.current) {
    c.x[0] = u32(VK_ERROR_SURFACE_LOST_KHR);
    return;
  }
  VkSurfaceKHR surface = reinterpret_cast<VkSurfaceKHR>(t.bridged ? t.host : c.x[at]);
  VkPhysicalDevice physical = reinterpret_cast<VkPhysicalDevice>(c.x[0]);
  // This stays the answer when the host does not provide the query's function.
  VkResult r = VK_ERROR_INITIALIZATION_FAILED;
  switch (query) {
    case SurfaceQuery::kSupport:
      if (p_vkGetPhysicalDeviceSurfaceSupportKHR)
        r = p_vkGetPhysicalDeviceSurfaceSupportKHR(physical, u32(c.x[1]), surface, reinterpret_cast<VkBool32*>(c.x[3]));
      break;
    case SurfaceQuery::kCapabilities:
      if (p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR)
        r = p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface,
                                                        reinterpret_cast<VkSurfaceCapabilitiesKHR*>(c.x[2]));
      break;
    case SurfaceQuery::kFormats:
      if (p_vkGetPhysicalDeviceSurfaceFormatsKHR)
        r = p_vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, reinterpret_cast<u32*>(c.x[2]),
                                                   reinterpret_cast<VkSurfaceFormatKHR*>(c.x[3]));
      break;
    case SurfaceQuery::kPresentModes:
      if (p_vkGetPhysicalDeviceSurfacePresentModesKHR)
        r = p_vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, reinterpret_cast<u32*>(c.x[2]),
                                                        reinterpret_cast<VkPresentModeKHR*>(c.x[3]));
      break;
  }
  c.x[0] = u32(r);
}

// Each query passes the current window generation, so a re-created window re-makes the surface
// before the host is asked.
void w_vkGetPhysicalDeviceSurfaceSupportKHR(CPU& c) {
  surface_query(c, SurfaceQuery::kSupport, plat::window_generation());
}
void w_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(CPU& c) {
  surface_query(c, SurfaceQuery::kCapabilities, plat::window_generation());
}
void w_vkGetPhysicalDeviceSurfaceFormatsKHR(CPU& c) {
  surface_query(c, SurfaceQuery::kFormats, plat::window_generation());
}
void w_vkGetPhysicalDeviceSurfacePresentModesKHR(CPU& c) {
  surface_query(c, SurfaceQuery::kPresentModes, plat::window_generation());
}

namespace bridge {

// Gives the current host handle of a bridge surface, re-made if needed, or 0 when none could be
// made. Any other handle comes back unchanged.
u64 host_surface(u64 handle) {
  Translation t = refresh_surface(handle, plat::window_generation());
  return t.bridged ? t.host : handle;
}

// Unlike host_surface, this gives 0 for any non-bridge handle and for a bridge surface without a
// current host surface.
u64 refresh_host_surface(u64 handle) {
  Translation t = refresh_surface(handle, plat::window_generation());
  return t.bridged && t.current ? t.host : 0;
}

u64 new_handle() { return g_next_handle.fetch_add(1, std::memory_order_relaxed); }

// True for any handle new_handle has given out, whether it is still alive or not.
bool is_bridge_handle(u64 handle) {
  return handle >= kFirstHandle && handle < g_next_handle.load(std::memory_order_relaxed);
}

// True only for a handle in the bridge range that has no surface entry.
bool surface_gone(u64 handle) {
  if (!is_bridge_handle(handle)) return false;
  std::lock_guard<std::mutex> lock(g_lock);
  return g_surfaces.find(handle) == g_surfaces.end();
}

}  // namespace bridge

}  // namespace nx::vk
