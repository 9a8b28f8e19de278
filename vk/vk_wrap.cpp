/*
 * Implements the checks the generated Vulkan wrappers run before calling the host. They check
 * whether the object in x0 offers a command, turn bridge surface and swapchain handles into host
 * ones, and refuse next-structure chains the host must not see. Each refusal writes its VkResult
 * or 0 into x0 through answer_error, chosen by the Absent kind, and is logged once per key in a
 * process-wide set guarded by g_lock. Guest arrays are copied into a caller's Copy and rewritten
 * there, and the argument's address is pointed at the copy, so guest memory is left unchanged.
 */
#include "vk/vk_wrap.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "runtime/log.h"
#include "vk/vk_bridge.h"
#include "vk/vk_gen.h"
#include "vk/vk_offers.h"
#include "vk/vk_swapchain.h"

namespace nx::vk::wrap {

namespace {
std::mutex g_lock;
std::unordered_set<std::string>& g_told() {
  static auto* s = new std::unordered_set<std::string>;  // guest threads may call while the process ends
  return *s;
}

// True the first time `key` is seen.
bool first_time(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_lock);
  // insert's second member is true only for a new key. Suffixes such as "#count" or "#chain" let
  // one command log several different messages once each.
  return g_told().insert(key).second;
}

void answer_error(CPU& c, Absent kind, VkResult error) {
  // kVoid leaves x0 as it is. For kResult, VK_ERROR_INITIALIZATION_FAILED (-3) becomes 0xFFFFFFFD
  // with the upper 32 bits zero.
  if (kind == Absent::kResult) c.x[0] = u32(error);
  if (kind == Absent::kValue) c.x[0] = 0;
}

// A guest count above what is copied for one argument.
bool too_many(CPU& c, const char* command, u64 count, Absent kind) {
  // With kMaxCopied at 64, a count of 65 is refused and the caller copies nothing.
  if (count <= kMaxCopied) return false;
  if (first_time(std::string(command) + "#count"))
    log("vk: %s: %llu entries, at most %llu are taken", command, static_cast<unsigned long long>(count),
        static_cast<unsigned long long>(kMaxCopied));
  answer_error(c, kind, VK_ERROR_INITIALIZATION_FAILED);
  return true;
}

// What a command needs, for the log: "Vulkan 1.3", "VK_A or VK_B".
std::string needs_text(const Needs& n) {
  std::string out;
  if (n.version)
    out = "Vulkan " + std::to_string(VK_API_VERSION_MAJOR(n.version)) + "." +
          std::to_string(VK_API_VERSION_MINOR(n.version));
  // n.extensions is a space-separated list. Version 1.3 with "VK_A VK_B" yields "Vulkan 1.3 or
  // VK_A or VK_B", and an empty list adds nothing.
  for (const char* p = n.extensions; *p;) {
    const char* end = std::strchr(p, ' ');
    if (!end) end = p + std::strlen(p);
    out += (out.empty() ? "" : " or ") + std::string(p, end);
    // After the last name, end is the terminator, so p lands on '\0' and the loop stops.
    p = *end ? end + 1 : end;
  }
  return out;
}

}  // namespace

void refuse(CPU& c, offers::Kind object, u64 index, Absent kind) {
  const char* name = g_entries[index].name;
  // A handle the guest does not have gets VK_ERROR_INITIALIZATION_FAILED, while a known object
  // that lacks the command gets VK_ERROR_EXTENSION_NOT_PRESENT.
  const bool unknown = offers::find(object, c.x[0], index) == offers::Answer::kUnknown;
  const VkResult error = unknown ? VK_ERROR_INITIALIZATION_FAILED : VK_ERROR_EXTENSION_NOT_PRESENT;
  // told only names the answer for the log; answer_error is what writes it.
  const char* told = kind == Absent::kVoid    ? "ignored"
                     : kind == Absent::kValue ? "0"
                     : unknown                ? "VK_ERROR_INITIALIZATION_FAILED"
                                              : "VK_ERROR_EXTENSION_NOT_PRESENT";
  if (unknown) {
    if (first_time(std::string(name) + "#unknown"))
      log("vk: %s: 0x%llx is no %s the game has: %s", name, static_cast<unsigned long long>(c.x[0]),
          g_first[unsigned(g_needs[index].first)].name, told);
  } else if (first_time(std::string(name) + "#offer")) {
    const char* what = object == offers::Kind::kInstance         ? "instance"
                       : object == offers::Kind::kPhysicalDevice ? "physical device"
                                                                 : "device";
    log("vk: %s is not offered by this %s (it needs %s): %s", name, what, needs_text(g_needs[index]).c_str(), told);
  }
  answer_error(c, kind, error);
}

u64 entry_index(const char* name) {
  const Entry* end = g_entries + g_entry_count;
  // lower_bound needs g_entries sorted by strcmp of name. A name that is not found is fatal
  // instead of returning an index.
  const Entry* e = std::lower_bound(g_entries, end, name,
                                    [](const Entry& a, const char* b) { return std::strcmp(a.name, b) < 0; });
  if (e == end || std::strcmp(e->name, name) != 0) fatal("vk: %s is not in the dispatch table", name);
  return u64(e - g_entries);
}

bool offered_by_name(CPU& c, const char* name, Absent kind) {
  const u64 index = entry_index(name);
  offers::Kind object;
  // When the command's first parameter maps to no offers::Kind, there is no object to ask, so the
  // command counts as offered.
  return !offers::kind_of(g_needs[index].first, object) || offered(c, object, index, kind);
}

void forget_device(u64 device) { offers::remove_device(reinterpret_cast<VkDevice>(device)); }

void absent(CPU& c, const char* name, Absent kind) {
  if (first_time(name)) log("vk: %s is not available on this host", name);
  if (kind == Absent::kResult) c.x[0] = u32(VK_ERROR_INITIALIZATION_FAILED);
  if (kind == Absent::kValue) c.x[0] = 0;
}

void gone(CPU& c, const char* command, Object object, Absent kind) {
  // Only surfaces answer VK_ERROR_SURFACE_LOST_KHR; swapchains answer VK_ERROR_OUT_OF_DATE_KHR.
  const char* what = object == Object::kSurface ? "surface" : object == Object::kSwapchain ? "swapchain" : "old swapchain";
  const VkResult error = object == Object::kSurface ? VK_ERROR_SURFACE_LOST_KHR : VK_ERROR_OUT_OF_DATE_KHR;
  const char* answer = object == Object::kOldSwapchain ? "taken as none"
                       : kind == Absent::kVoid         ? "ignored"
                       : kind == Absent::kValue        ? "0"
                       : object == Object::kSurface    ? "VK_ERROR_SURFACE_LOST_KHR"
                                                       : "VK_ERROR_OUT_OF_DATE_KHR";
  if (first_time(std::string(command) + "#" + what))
    log("vk: %s: the %s was destroyed or has no host object: %s", command, what, answer);
  // An old swapchain is only logged: host_handle nulls it and the command goes on.
  if (object != Object::kOldSwapchain) answer_error(c, kind, error);
}

bool host_handle(CPU& c, u64& handle, Object object, const char* command, Absent kind) {
  // Values that are not bridge handles are passed through unchanged.
  if (!bridge::is_bridge_handle(handle)) return true;
  if (object == Object::kSurface) {
    // A zero result means the surface has no host object, which falls through to gone().
    if (const u64 host = bridge::refresh_host_surface(handle)) {
      handle = host;
      return true;
    }
  } else if (auto s = find_swapchain(handle); s && s->host) {
    handle = reinterpret_cast<u64>(s->host);
    return true;
  }
  gone(c, command, object, kind);
  // A stale old swapchain becomes 0, so the create proceeds as if none had been given.
  if (object != Object::kOldSwapchain) return false;
  handle = 0;
  return true;
}

bool host_handles(CPU& c, Copy& out, u64& address, u64 count, Object object, const char* command, Absent kind) {
  if (!address) return true;
  if (too_many(c, command, count, kind)) return false;
  out.assign(count, 0);
  // count is at most 64 here, so the size cannot overflow.
  std::memcpy(out.data(), reinterpret_cast<const void*>(address), count * sizeof(u64));
  for (u64& h : out)
    if (!host_handle(c, h, object, command, kind)) return false;
  // The address now points into out, which must stay alive and unresized until the host call
  // returns. On failure the address is left as it was.
  address = reinterpret_cast<u64>(out.data());
  return true;
}

bool host_structs(CPU& c, Copy& out, u64& address, u64 count, u32 size, std::initializer_list<Field> fields,
                  const char* command, Absent kind) {
  if (!address) return true;
  if (too_many(c, command, count, kind)) return false;
  const std::size_t bytes = std::size_t(count) * size;
  // Bytes are rounded up to whole u64 words. For example, 3 structures of 20 bytes are 60 bytes,
  // which take 8 words.
  out.assign((bytes + 7) / 8, 0);
  std::memcpy(out.data(), reinterpret_cast<const void*>(address), bytes);
  auto* base = reinterpret_cast<unsigned char*>(out.data());
  for (u64 i = 0; i < count; ++i)
    for (const Field& f : fields) {
      u64 h;
      // memcpy is used because a field at i * size + offset need not be 8-byte aligned.
      std::memcpy(&h, base + i * size + f.offset, sizeof h);
      if (!host_handle(c, h, f.object, command, kind)) return false;
      std::memcpy(base + i * size + f.offset, &h, sizeof h);
    }
  address = reinterpret_cast<u64>(out.data());
  return true;
}

bool chains_clear(CPU& c, u64 address, u64 count, u32 size, u32 via, std::span<const Link> links,
                  const char* command, Absent kind) {
  // Nothing is copied: the walk reads only what the host would read.
  if (!address) return true;
  auto word = [](u64 at) {
    u64 v;
    std::memcpy(&v, reinterpret_cast<const void*>(at), sizeof v);
    return v;
  };
  for (u64 i = 0; i < count; ++i) {
    u64 at = address + i * size;
    // Unless via is kOwnChain, the word at byte via points to the structure whose chain is walked;
    // a null pointer skips that element.
    if (via != kOwnChain && !(at = word(at + via))) continue;
    u32 n = 0;
    // Each structure keeps its next pointer at byte 8, after the 4-byte structure type and its
    // padding.
    for (u64 link = word(at + 8); link; link = word(link + 8)) {
      std::string why;
      // The counter also stops cyclic chains: the 65th link refuses the command.
      if (++n > kMaxLinks) {
        why = "a next-structure chain of more than " + std::to_string(kMaxLinks) + " structures";
      } else {
        u32 type;
        std::memcpy(&type, reinterpret_cast<const void*>(link), sizeof type);
        for (const Link& l : links)
          if (l.type == type && bridge::is_bridge_handle(word(link + l.offset)))
            why = l.object == Object::kSurface ? "a surface in a next-structure chain"
                                               : "a swapchain in a next-structure chain";
      }
      if (why.empty()) continue;
      const char* answer = kind == Absent::kVoid ? "ignored" : kind == Absent::kValue ? "0" : "VK_ERROR_UNKNOWN";
      if (first_time(std::string(command) + "#chain"))
        log("vk: %s: %s is not passed on: %s", command, why.c_str(), answer);
      // The first offending link ends the walk with VK_ERROR_UNKNOWN, unlike the errors of the
      // other refusals.
      answer_error(c, kind, VK_ERROR_UNKNOWN);
      return false;
    }
  }
  return true;
}

void note_queue2(u64 device, u64 info, u64 queue_out) {
  // If info or the output pointer is null, nothing is noted.
  if (!info || !queue_out) return;
  const auto* queue_info = reinterpret_cast<const VkDeviceQueueInfo2*>(info);
  // This reads the queue the host already wrote to queue_out, so it must run after the host call.
  note_queue(*reinterpret_cast<const VkQueue*>(queue_out), reinterpret_cast<VkDevice>(device),
             queue_info->queueFamilyIndex);
}

}  // namespace nx::vk::wrap
