// What the generated wrappers share: reading a slot through a prototype of parameter
// classes, the guest's float registers and stack slots, and the answer of a command
// the host does not offer.
#pragma once
#include <cstring>

#include <vulkan/vulkan_core.h>

#include "runtime/cpu.h"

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

// After vkGetDeviceQueue2(device, info, queue out): remembers the queue's device and
// family (from the info) for the present.
void note_queue2(u64 device, u64 info, u64 queue_out);

}  // namespace nx::vk::wrap
