// What the generated wrappers share: reading a slot through a prototype of parameter
// classes, the guest's float registers and stack slots, and the answer of a command
// the host does not offer.
#pragma once
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/cpu.h"
#include "vk/vk_offers.h"

namespace nx::vk::wrap {

// The slot's value as the wrapper's prototype. Through PFN_vkVoidFunction, the one
// function type any other converts to without complaint.
template <typename Fn, typename Slot>
inline Fn slot(Slot p) {
  return reinterpret_cast<Fn>(reinterpret_cast<PFN_vkVoidFunction>(p));
}

// The low 32 bits of v<i> as a float.
inline float flt(const CPU& c, unsigned i) {
  float f;
  std::memcpy(&f, &c.v[i].lo, sizeof f);
  return f;
}

// The 8-byte guest stack slot at sp + 8 * i (guest addresses are host addresses).
inline u64 stk(const CPU& c, unsigned i) {
  u64 v;
  std::memcpy(&v, reinterpret_cast<const void*>(c.sp + 8ull * i), sizeof v);
  return v;
}

// What a command answers in x0.
enum class Absent { kVoid, kResult, kValue };

// A command whose slot is null: logs "vk: %s is not available on this host" once per
// name and answers VK_ERROR_INITIALIZATION_FAILED (VkResult) or 0; x0 stays for void.
void absent(CPU& c, const char* name, Absent kind);

// Answers table entry `index`, called on the object `object` in x0, that the object
// does not offer (or that is no object the guest has), logged once per command.
[[gnu::cold]] void refuse(CPU& c, offers::Kind object, u64 index, Absent kind);

// Whether the object in x0 (of `object`, the kind table entry `index` takes first: an
// instance, a physical device, or a device or one of its queues or command buffers)
// offers the command. False, after refuse(), for one that does not: x0 is
// VK_ERROR_EXTENSION_NOT_PRESENT (kResult) or 0 (kValue), or stays (kVoid); and for a
// handle of no object the guest has, with VK_ERROR_INITIALIZATION_FAILED for kResult.
[[gnu::always_inline]] inline bool offered(CPU& c, offers::Kind object, u64 index, Absent kind) {
  if (offers::find(object, c.x[0], index) == offers::Answer::kOffered) [[likely]] return true;
  refuse(c, object, index, kind);
  return false;
}

// The table index of a command the table has (a fatal error for any other name).
u64 entry_index(const char* name);
// offered() for a hand-written wrapper, by its command's name.
bool offered_by_name(CPU& c, const char* name, Absent kind);

// Before vkDestroyDevice: the device offers nothing from then on.
void forget_device(u64 device);

// The bridge's objects a command may name by their bridge handle.
enum class Object {
  kSurface,       // a stale one answers VK_ERROR_SURFACE_LOST_KHR
  kSwapchain,     // a stale one answers VK_ERROR_OUT_OF_DATE_KHR
  kOldSwapchain,  // a create info's old swapchain: a stale one becomes null
};

// A bridge handle the guest destroyed, or whose host object is lost, reached `command`:
// logs it once per command and kind, and answers the object's error (kResult), 0
// (kValue) or nothing (kVoid).
void gone(CPU& c, const char* command, Object object, Absent kind);

// Turns a bridge surface or swapchain handle into its host object's; any other value
// stays. False, after gone(), for a bridge handle without a host object.
bool host_handle(CPU& c, u64& handle, Object object, const char* command, Absent kind);

// A place for copies of guest arrays, 8-byte aligned.
using Copy = std::vector<u64>;
// At most this many handles or structures are copied for one argument.
inline constexpr u64 kMaxCopied = 64;

// Copies `count` handles at `address` into `out`, each through host_handle; the copy's
// address in `address` (0 stays 0). False, with x0 answered, when one has no host
// object or the count is above kMaxCopied.
bool host_handles(CPU& c, Copy& out, u64& address, u64 count, Object object, const char* command, Absent kind);

// A handle inside a structure: its byte offset and kind.
struct Field {
  u32 offset;
  Object object;
};
// As host_handles for `count` structures of `size` bytes, with the handles at `fields`
// of each translated in the copy.
bool host_structs(CPU& c, Copy& out, u64& address, u64 count, u32 size, std::initializer_list<Field> fields,
                  const char* command, Absent kind);

// A structure that extends another and holds a bridge object's handle: its structure
// type and the handle's byte offset.
struct Link {
  u32 type;
  u32 offset;
  Object object;
};
// The chain of the structure itself, for chains_clear's `via`.
inline constexpr u32 kOwnChain = ~0u;
// Next-structure chains longer than this are refused.
inline constexpr u32 kMaxLinks = 64;

// Walks, without copying, the next-structure chains of `count` structures of `size`
// bytes at `address`: each one's own (via kOwnChain), or that of the structure its
// pointer at byte `via` names. A link of `links` holding a bridge handle, which the host would take for its
// own, refuses the command, as does a chain past kMaxLinks: logged once per command,
// VK_ERROR_UNKNOWN (kResult), 0 (kValue) or nothing (kVoid), and false.
bool chains_clear(CPU& c, u64 address, u64 count, u32 size, u32 via, std::span<const Link> links,
                  const char* command, Absent kind);

// Commands the bridge answers itself for its own swapchains, called by their generated
// wrappers before any handle is translated (vk_swapchains.cpp). False when the command
// is left to the wrapper: for handles that are not a live bridge swapchain, and for the
// release, for a swapchain handed to the guest directly.
// vkAcquireNextImage2KHR(device, info, index out): the acquire of vkAcquireNextImageKHR.
bool acquire_bridged(CPU& c);
// vkReleaseSwapchainImagesKHR/EXT(device, info) on a virtual swapchain: frees the
// virtual images the guest holds and gives their host images back through `host`, the
// command's slot; an index the guest does not hold refuses the whole list.
bool release_bridged(CPU& c, const char* command, u32 (*host)(u64, u64));

// After vkGetDeviceQueue2(device, info, queue out): remembers the queue's device and
// family (from the info) for the present.
void note_queue2(u64 device, u64 info, u64 queue_out);

}  // namespace nx::vk::wrap
