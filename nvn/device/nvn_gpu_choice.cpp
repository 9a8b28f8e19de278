/*
 * Chooses the Vulkan physical device and reports what it offers. pick_physical_device logs every
 * device and hands names and types to pick_gpu, which applies the default rule or the NX_GPU
 * override. The rest picks the upload ring's memory type, logs extensions and memory types, and
 * decides two device-dependent switches. Each switch is decided once on first query and kept in an
 * atomic, which set_native_r11g11b10 can also set directly.
 */
#include "nvn/device/nvn_gpu_choice.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "nvn/device/nvn_vk.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

const char* type_word(u32 type) {
  static const char* const kWords[] = {"other", "integrated", "discrete", "virtual", "CPU"};
  // The five words follow the VkPhysicalDeviceType values 0 to 4 in order.
  return type < 5 ? kWords[type] : "?";
}

std::string lower(std::string s) {
  // Casting to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Returns the first index of that type. On no match it returns 0 and sets found to false, so
// callers must test found.
size_t first_of_type(const std::vector<GpuCandidate>& c, u32 type, bool& found) {
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i].type == type) {
      found = true;
      return i;
    }
  found = false;
  return 0;
}

// -1 undecided, then 0 or 1; published with release so a reader that sees the answer
// also sees what bring-up wrote before it.
std::atomic<int> g_r11g11b10{-1};
std::atomic<int> g_ubwc{-1};

}  // namespace

// With no NX_GPU, the default is the first discrete GPU, else the first integrated one, else index
// 0. When the wanted GPU is not found, that default is returned and matched is false. Example: for
// devices (integrated, discrete), "integrated" gives 0 and "0" gives 0. "7" gives the default 1
// with matched false.
size_t pick_gpu(const std::vector<GpuCandidate>& candidates, const char* wanted, bool& matched) {
  matched = true;
  bool found = false;
  size_t index = first_of_type(candidates, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, found);
  if (!found) index = first_of_type(candidates, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, found);
  if (!found) index = 0;
  if (!wanted || !wanted[0]) return index;
  const std::string w = lower(wanted);
  size_t choice = index;
  bool hit = false;
  if (w == "integrated") {
    choice = first_of_type(candidates, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, hit);
  } else if (w == "discrete") {
    choice = first_of_type(candidates, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, hit);
  } else if (w.size() <= 2 && std::isdigit(static_cast<unsigned char>(w[0]))) {
    // A short number is an index, never a name part.
    char* end = nullptr;
    unsigned long n = std::strtoul(w.c_str(), &end, 10);
    hit = *end == 0 && n < candidates.size();
    if (hit) choice = size_t(n);
  } else {
    // The first candidate whose lowercased name contains the lowercased value wins.
    for (size_t i = 0; i < candidates.size() && !hit; ++i)
      if (lower(candidates[i].name).find(w) != std::string::npos) {
        choice = i;
        hit = true;
      }
  }
  if (!hit) {
    matched = false;
    return index;
  }
  return choice;
}

VkPhysicalDevice pick_physical_device(const std::vector<VkPhysicalDevice>& devices) {
  if (devices.empty()) return VK_NULL_HANDLE;
  std::vector<GpuCandidate> candidates;
  for (size_t i = 0; i < devices.size(); ++i) {
    VkPhysicalDeviceProperties p{};
    p_vkGetPhysicalDeviceProperties(devices[i], &p);
    candidates.push_back({p.deviceName, u32(p.deviceType)});
    // The API version prints as major (bits 22-28) and minor (bits 12-21).
    log("nvn/vk: GPU %zu: %s (%s, Vulkan %u.%u, driver %08x)", i, p.deviceName, type_word(p.deviceType),
        (p.apiVersion >> 22) & 0x7F, (p.apiVersion >> 12) & 0x3FF, p.driverVersion);
  }
  const std::optional<std::string> wanted = plat::env("NX_GPU");
  bool matched = true;
  size_t index = pick_gpu(candidates, wanted ? wanted->c_str() : nullptr, matched);
  // matched is false only for a non-empty value, so wanted holds one here.
  if (!matched) log("nvn/vk: NX_GPU=%s matches no GPU: using the default", wanted->c_str());
  log("nvn/vk: using GPU %zu, %s (NX_GPU=discrete|integrated|<index>|<name part>)", index,
      candidates[index].name.c_str());
  return devices[index];
}

u32 upload_memory_type(u32 type_bits) {
  // Read once. An unset value becomes "x", so cached memory is allowed unless NX_RING_CACHED
  // starts with '0'.
  static const bool cached_off = plat::env("NX_RING_CACHED").value_or("x")[0] == '0';
  if (!cached_off) {
    const VkPhysicalDeviceMemoryProperties& m = *vk_memory_properties();
    const u32 want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                     VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    // The bound of 32 keeps the shift within type_bits' width.
    for (u32 i = 0; i < m.memoryTypeCount && i < 32; ++i)
      if ((type_bits >> i & 1) && (m.memoryTypes[i].propertyFlags & want) == want) {
        log("nvn/vk: upload ring in host-cached memory (type %u)", i);
        return i;
      }
  }
  // Used when no allowed type is host-visible, coherent and cached together, or when cached memory
  // is switched off.
  return memory_type(type_bits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}

// Example: device-local, host-visible and coherent flags give "DVC".
std::string memory_flag_letters(u32 flags) {
  std::string s;
  if (flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) s += 'D';
  if (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) s += 'V';
  if (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) s += 'C';
  if (flags & VK_MEMORY_PROPERTY_HOST_CACHED_BIT) s += '$';
  if (flags & VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT) s += 'L';
  return s;
}

void log_device_caps(VkPhysicalDevice physical, const std::vector<VkExtensionProperties>& extensions) {
  static const char* const kOfInterest[] = {
      "VK_KHR_push_descriptor",        "VK_EXT_descriptor_buffer",
      "VK_KHR_descriptor_update_template", "VK_EXT_graphics_pipeline_library",
      "VK_EXT_robustness2",            "VK_EXT_extended_dynamic_state",
      "VK_EXT_extended_dynamic_state2", "VK_EXT_extended_dynamic_state3",
      "VK_GOOGLE_display_timing",      "VK_KHR_present_wait",
      "VK_KHR_present_id",             "VK_EXT_attachment_feedback_loop_layout",
      "VK_KHR_dynamic_rendering_local_read", "VK_QCOM_render_pass_store_ops",
      "VK_EXT_load_store_op_none"};
  std::string present, missing;
  for (const char* name : kOfInterest) {
    bool has = false;
    for (const auto& e : extensions) has = has || std::strcmp(e.extensionName, name) == 0;
    std::string& list = has ? present : missing;
    if (!list.empty()) list += ' ';
    list += name;
  }
  log("nvn/vk: extensions present: %s", present.c_str());
  log("nvn/vk: extensions missing: %s", missing.c_str());
  VkPhysicalDeviceMemoryProperties m{};
  p_vkGetPhysicalDeviceMemoryProperties(physical, &m);
  std::string types;
  for (u32 j = 0; j < m.memoryTypeCount && j < VK_MAX_MEMORY_TYPES; ++j)
    types += " " + std::to_string(j) + ":" + memory_flag_letters(m.memoryTypes[j].propertyFlags) + "/h" +
             std::to_string(m.memoryTypes[j].heapIndex);
  log("nvn/vk: memory types (D device-local, V host-visible, C coherent, $ cached, L lazy):%s", types.c_str());
}

bool native_r11g11b10() {
  // Acquire pairs with the release stores, so a caller that sees an answer also sees what was
  // written before it.
  int state = g_r11g11b10.load(std::memory_order_acquire);
  if (state >= 0) return state == 1;
  VkPhysicalDevice physical = vk_physical();
  // Without a physical device the answer is false and nothing is stored, so a later call decides
  // again.
  if (!physical) return false;
  VkFormatProperties fp{};
  p_vkGetPhysicalDeviceFormatProperties(physical, VK_FORMAT_B10G11R11_UFLOAT_PACK32, &fp);
  const u32 need = 0xD181;
  bool native = (fp.optimalTilingFeatures & need) == need;
  if (native) {
    static const std::string emulate = plat::env("NX_R11G11B10_EMULATE").value_or("");
    if (!emulate.empty() && emulate[0] != '0') native = false;
  }
  log("nvn/vk: R11G11B10F %s (format features %#x)", native ? "native (B10G11R11_UFLOAT)" : "as RGBA16F",
      fp.optimalTilingFeatures);
  int expected = -1;
  // Stores only if still undecided: an answer from set_native_r11g11b10 or another thread that
  // landed first is kept, and the reload returns whichever answer stands.
  g_r11g11b10.compare_exchange_strong(expected, native ? 1 : 0, std::memory_order_acq_rel);
  return g_r11g11b10.load(std::memory_order_acquire) == 1;
}

// Overrides any stored answer, decided or not.
void set_native_r11g11b10(bool native) { g_r11g11b10.store(native ? 1 : 0, std::memory_order_release); }

bool ubwc_flags() {
  int state = g_ubwc.load(std::memory_order_acquire);
  if (state >= 0) return state == 1;
  VkPhysicalDevice physical = vk_physical();
  if (!physical) return false;
  VkPhysicalDeviceProperties p{};
  p_vkGetPhysicalDeviceProperties(physical, &p);
  static const bool off = plat::env("NX_UBWC_FLAGS").value_or("x")[0] == '0';
  // On unless NX_UNPOISON_FLAGS starts with '0', and only when the device's API version is at
  // least the constant shown.
  const bool on = !off && p.apiVersion >= 0x402000;
  log("nvn/vk: colour image format list %s", on ? "enabled" : "off");
  int expected = -1;
  g_ubwc.compare_exchange_strong(expected, on ? 1 : 0, std::memory_order_acq_rel);
  return g_ubwc.load(std::memory_order_acquire) == 1;
}

}  // namespace nx::nvn
