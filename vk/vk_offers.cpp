/*
 * Records which generated-table commands each guest instance, physical device and device offers,
 * in a fixed slot array that readers search without a lock. add_instance and add_device compute
 * bit sets with offered_by from an object's Vulkan version, its extension names and the host's
 * proc-address lookup, then publish them; remove_instance and remove_device withdraw them. Writers
 * serialise on g_write and store a slot's bits before its key, which find_slot reads with acquire.
 * Maps under g_records keep each instance's version and extensions and each physical device's
 * instance and version; add_device reads them, so a device whose physical device no earlier
 * add_instance recorded falls back to Vulkan 1.0 and its own extensions.
 */
#include "vk/vk_offers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "runtime/log.h"

namespace nx::vk::offers {

namespace detail {
// Slots below g_used have been handed out at some point; a slot whose key is 0 is free for reuse.
Slot g_slots[kSlots];
// It only grows. A reader may see the new count before the slot's key is stored, but that key is
// still 0 and never matches a published key.
std::atomic<std::size_t> g_used{0};
}  // namespace detail

namespace {

using detail::find_slot;
using detail::g_slots;
using detail::g_used;
using detail::kSlots;
using detail::Slot;

// Serialises publish and withdraw, so two writers never take the same free slot.
std::mutex g_write;

// version is the requested API version, or 1.0 for none; physicals lists the handles enumerated at
// creation.
struct InstanceInfo {
  u32 version = 0;
  std::vector<std::string> extensions;
  std::vector<u64> physicals;
};
// instance is the owning instance's key; version is the device's own apiVersion, not yet reduced.
struct PhysicalInfo {
  u64 instance = 0;
  u32 version = 0;
};
// What a device's bits are made from; guarded by g_records.
std::mutex g_records;
std::unordered_map<u64, InstanceInfo> g_instances;
std::unordered_map<u64, PhysicalInfo> g_physicals;

// Major and minor numbers only.
u32 plain(u32 version) {
  // Variant and patch are dropped, so a 1.3.250 device compares equal to a 1.3.0 requirement.
  return VK_MAKE_API_VERSION(0, VK_API_VERSION_MAJOR(version), VK_API_VERSION_MINOR(version), 0);
}

// `words` is a space-separated list and only a whole word matches: in "VK_KHR_a VK_KHR_ab", name
// "VK_KHR_a" matches the first word, while "VK_KHR_" matches neither. An empty list gives false.
bool listed(const char* words, const std::string& name) {
  for (const char* p = words; *p;) {
    const char* end = std::strchr(p, ' ');
    if (!end) end = p + std::strlen(p);
    // Comparing lengths first keeps a prefix of a longer word from matching.
    if (std::size_t(end - p) == name.size() && name.compare(0, name.size(), p, name.size()) == 0) return true;
    // Steps past the space, or stays on the terminator, which ends the loop.
    p = *end ? end + 1 : end;
  }
  return false;
}

const char* kind_name(Kind kind) {
  return kind == Kind::kInstance ? "instance" : kind == Kind::kPhysicalDevice ? "physical device" : "device";
}

}  // namespace

// The Kind comes from g_first's offerer entry for `first`, not from `first` itself; any offerer
// other than the three object kinds gives false and leaves `out` as it was.
bool kind_of(First first, Kind& out) {
  switch (g_first[unsigned(first)].offerer) {
    case First::kInstance:
      out = Kind::kInstance;
      return true;
    case First::kPhysicalDevice:
      out = Kind::kPhysicalDevice;
      return true;
    case First::kDevice:
      out = Kind::kDevice;
      return true;
    default:
      return false;
  }
}

Bits offered_by(Kind kind, u32 version, const std::vector<std::string>& has,
                const std::function<bool(const char*)>& known) {
  Bits bits{};
  for (u64 i = 0; i < g_entry_count; ++i) {
    const Needs& n = g_needs[i];
    Kind k;
    if (!kind_of(n.first, k) || k != kind) continue;
    // A nonzero version gives the entry once the object's major.minor reaches it; a zero version
    // means only an extension can give it.
    bool given = n.version && plain(version) >= plain(n.version);
    for (std::size_t e = 0; e < has.size() && !given; ++e) given = listed(n.extensions, has[e]);
    // The host must also resolve the name. Entry i lives in word i/64 at bit i%64: entry 130 is
    // word 2, bit 2.
    if (given && known(g_entries[i].name)) bits[i / 64] |= 1ull << (i % 64);
  }
  return bits;
}

bool publish(Kind kind, u64 key, const Bits& bits) {
  // Key 0 marks a free slot, so it cannot be published.
  if (!key) return false;
  std::lock_guard<std::mutex> lock(g_write);
  // An object already published under this kind and key keeps its slot and only gets new bits.
  Slot* slot = find_slot(kind, key);
  const bool fresh = !slot;
  const std::size_t used = g_used.load(std::memory_order_relaxed);
  // A withdrawn slot is reused before the array grows; relaxed loads suffice because every writer
  // holds g_write.
  for (std::size_t i = 0; i < used && !slot; ++i)
    if (g_slots[i].key.load(std::memory_order_relaxed) == 0) slot = &g_slots[i];
  if (!slot && used < kSlots) {
    slot = &g_slots[used];
    g_used.store(used + 1, std::memory_order_release);
  }
  if (!slot) {
    log("vk: more than %zu instances, physical devices and devices: the commands of %s 0x%llx are refused", kSlots,
        kind_name(kind), static_cast<unsigned long long>(key));
    return false;
  }
  // The words are stored relaxed; for a fresh slot the release store of the key below publishes
  // them.
  for (std::size_t w = 0; w < bits.size(); ++w) slot->bits[w].store(bits[w], std::memory_order_relaxed);
  // The kind is stored before the key, so a reader whose acquire load sees the key also sees the
  // kind and bits.
  if (fresh) {
    slot->kind.store(kind, std::memory_order_relaxed);
    slot->key.store(key, std::memory_order_release);
  }
  return true;
}

void withdraw(Kind kind, u64 key) {
  if (!key) return;
  std::lock_guard<std::mutex> lock(g_write);
  // Only the key is cleared; the bits stay until publish reuses the slot, and g_used never
  // shrinks.
  if (Slot* slot = find_slot(kind, key)) slot->key.store(0, std::memory_order_release);
}

void add_instance(VkInstance instance, u32 api_version, const std::vector<std::string>& extensions,
                  PFN_vkGetInstanceProcAddr gipa, PFN_vkEnumeratePhysicalDevices enumerate) {
  const u64 key = reinterpret_cast<u64>(instance);
  InstanceInfo info;
  info.version = api_version ? api_version : VK_API_VERSION_1_0;  // what an application without one gets
  info.extensions = extensions;
  // With no gipa nothing counts as known, so the object offers no commands.
  auto known = [&](const char* name) { return gipa && gipa(instance, name) != nullptr; };
  publish(Kind::kInstance, key, offered_by(Kind::kInstance, info.version, extensions, known));

  std::vector<VkPhysicalDevice> devices;
  if (enumerate) {
    u32 count = 0;
    // The usual two-call enumeration; the second call can report fewer handles, hence the final
    // resize to the smaller count.
    enumerate(instance, &count, nullptr);
    devices.resize(count);
    if (count) enumerate(instance, &count, devices.data());
    devices.resize(std::min<std::size_t>(count, devices.size()));
  }
  std::vector<PhysicalInfo> physicals;
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties props{};
    // Without the entry point props stays zeroed, apiVersion 0 reduces to 0, and only extensions
    // can give commands.
    if (p_vkGetPhysicalDeviceProperties) p_vkGetPhysicalDeviceProperties(d, &props);
    // A physical device offers the commands of the device extensions it supports.
    std::vector<VkExtensionProperties> supported;
    if (p_vkEnumerateDeviceExtensionProperties) {
      u32 count = 0;
      p_vkEnumerateDeviceExtensionProperties(d, nullptr, &count, nullptr);
      supported.resize(count);
      if (count) p_vkEnumerateDeviceExtensionProperties(d, nullptr, &count, supported.data());
      supported.resize(std::min<std::size_t>(count, supported.size()));
    }
    // Instance extensions first, then every device extension the physical device supports.
    std::vector<std::string> has = extensions;
    for (const VkExtensionProperties& e : supported) has.emplace_back(e.extensionName);
    // As for its devices, the lower of its own version and the instance's counts.
    const u32 version = std::min(plain(props.apiVersion), plain(info.version));
    publish(Kind::kPhysicalDevice, reinterpret_cast<u64>(d), offered_by(Kind::kPhysicalDevice, version, has, known));
    info.physicals.push_back(reinterpret_cast<u64>(d));
    // Kept in step with info.physicals, so index i of both vectors names the same device.
    physicals.push_back({key, props.apiVersion});
  }
  // The records are written after publishing and replace any earlier entries under the same keys.
  std::lock_guard<std::mutex> lock(g_records);
  for (std::size_t i = 0; i < physicals.size(); ++i) g_physicals[info.physicals[i]] = physicals[i];
  g_instances[key] = std::move(info);
}

void remove_instance(VkInstance instance) {
  const u64 key = reinterpret_cast<u64>(instance);
  std::vector<u64> physicals;
  {
    std::lock_guard<std::mutex> lock(g_records);
    if (auto it = g_instances.find(key); it != g_instances.end()) {
      // The physical device list is moved out before the instance entry is erased.
      physicals = std::move(it->second.physicals);
      g_instances.erase(it);
    }
    for (u64 p : physicals) g_physicals.erase(p);
  }
  // Withdrawn after g_records is released; withdraw takes g_write on its own.
  withdraw(Kind::kInstance, key);
  for (u64 p : physicals) withdraw(Kind::kPhysicalDevice, p);
}

void add_device(VkDevice device, VkPhysicalDevice physical, const std::vector<std::string>& extensions,
                PFN_vkGetDeviceProcAddr gdpa) {
  // A device has the lower of the instance's and the physical device's versions, and
  // the commands of its instance's extensions (debug labels and names).
  u32 version = VK_API_VERSION_1_0;
  std::vector<std::string> has = extensions;
  {
    std::lock_guard<std::mutex> lock(g_records);
    // An unrecorded physical device leaves version at 1.0 and `has` with the device's own
    // extensions only.
    if (auto p = g_physicals.find(reinterpret_cast<u64>(physical)); p != g_physicals.end()) {
      // Starts from the physical device's unreduced apiVersion, then takes the lower of it and the
      // instance's.
      version = p->second.version;
      if (auto i = g_instances.find(p->second.instance); i != g_instances.end()) {
        version = std::min(plain(version), plain(i->second.version));
        has.insert(has.end(), i->second.extensions.begin(), i->second.extensions.end());
      }
    }
  }
  auto known = [&](const char* name) { return gdpa && gdpa(device, name) != nullptr; };
  // key_of reads the dispatch pointer, so the device's queues and command buffers find these same
  // bits.
  publish(Kind::kDevice, key_of(Kind::kDevice, reinterpret_cast<u64>(device)),
          offered_by(Kind::kDevice, version, has, known));
}

void remove_device(VkDevice device) {
  // Computed the same way as at add_device, so it finds the same slot.
  withdraw(Kind::kDevice, key_of(Kind::kDevice, reinterpret_cast<u64>(device)));
}

}  // namespace nx::vk::offers
