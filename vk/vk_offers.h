// Which table commands each of the guest's instances, physical devices and devices
// offers. The loader's dispatch of a device command goes through a pointer that is null
// when the device was not created with the command's extension, or lacks its Vulkan
// version: such a call must be answered by the bridge, never passed on.
#pragma once
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"
#include "vk/vk_gen.h"

namespace nx::vk::offers {

// The objects that offer commands: a queue or command buffer counts as its device.
enum class Kind : u8 { kInstance, kPhysicalDevice, kDevice };

// The kind of object a command taking `first` first is asked about; false for kOther.
bool kind_of(First first, Kind& out);

// One bit per table entry.
using Bits = std::array<u64, (g_entry_count + 63) / 64>;

// The entries of `kind`'s commands an object offers when it has Vulkan `version` and the
// extensions `has` (its own and its instance's; for a physical device, the device
// extensions it supports): those g_needs gives to a core version up to `version` or to
// one of `has`, and which `known` (the host's lookup) answers for.
Bits offered_by(Kind kind, u32 version, const std::vector<std::string>& has,
                const std::function<bool(const char*)>& known);

// The key under which an object's bits are kept: the handle of an instance or physical
// device; for a device or any dispatchable object of one (a queue, a command buffer),
// the loader's dispatch pointer at the start of the object, which a device shares with
// them. 0 for a null handle.
[[gnu::always_inline]] inline u64 key_of(Kind kind, u64 handle) {
  if (!handle || kind != Kind::kDevice) return handle;
  u64 key;
  std::memcpy(&key, reinterpret_cast<const void*>(handle), sizeof key);
  return key;
}

// Keeps `bits` for the object under `key`, in place of any earlier object's there.
// False, logged, when there is no room (its commands are then refused).
bool publish(Kind kind, u64 key, const Bits& bits);
void withdraw(Kind kind, u64 key);

enum class Answer { kOffered, kNotOffered, kUnknown };
// Whether the object `handle` (of `kind`) offers table entry `index`; kUnknown for a
// handle the bridge has no bits for. Takes no lock: every guest Vulkan call asks, so
// the table is here for the callers to inline.
inline Answer find(Kind kind, u64 handle, u64 index);

namespace detail {
// Room for the guest's live instances, physical devices and devices together.
inline constexpr std::size_t kSlots = 64;
// A slot's bits are written before its key, which publishes them.
struct Slot {
  std::atomic<u64> key{0};  // 0: free
  std::atomic<Kind> kind{Kind::kInstance};
  std::array<std::atomic<u64>, std::tuple_size_v<Bits>> bits{};
};
extern Slot g_slots[kSlots];
extern std::atomic<std::size_t> g_used;  // no slot from here on was ever taken

[[gnu::always_inline]] inline Slot* find_slot(Kind kind, u64 key) {
  const std::size_t used = g_used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    Slot& s = g_slots[i];
    if (s.key.load(std::memory_order_acquire) == key && s.kind.load(std::memory_order_relaxed) == kind) return &s;
  }
  return nullptr;
}
}  // namespace detail

[[gnu::always_inline]] inline Answer find(Kind kind, u64 handle, u64 index) {
  const u64 key = key_of(kind, handle);
  const detail::Slot* slot = key ? detail::find_slot(kind, key) : nullptr;
  if (!slot) return Answer::kUnknown;
  return slot->bits[index / 64].load(std::memory_order_relaxed) >> (index % 64) & 1 ? Answer::kOffered
                                                                                     : Answer::kNotOffered;
}

// The bridge's objects. An instance, with the Vulkan version the guest asked for and the
// extensions it was created with, and every physical device it lists; a device, with the
// extensions it was created with.
void add_instance(VkInstance instance, u32 api_version, const std::vector<std::string>& extensions,
                  PFN_vkGetInstanceProcAddr gipa, PFN_vkEnumeratePhysicalDevices enumerate);
void remove_instance(VkInstance instance);
void add_device(VkDevice device, VkPhysicalDevice physical, const std::vector<std::string>& extensions,
                PFN_vkGetDeviceProcAddr gdpa);
void remove_device(VkDevice device);

}  // namespace nx::vk::offers
