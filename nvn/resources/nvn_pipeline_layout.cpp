/*
 * Builds the Vulkan descriptor set layouts and pipeline layout for a list of guest shader stages
 * from their reflection data, and remembers each result for the rest of the process.
 * program_layout first checks the entry it last found, then a map keyed by the stages' uids, and
 * only on a miss calls build. build merges every stage's bindings into four sets, turns set 0's
 * single uniform buffers dynamic when all of them fit the device limit, checks the device's
 * descriptor limits, then gets each set layout from g_set_layouts, where identical binding lists
 * share one handle. A failed build is cached like a good one, with valid false, so it is neither
 * retried nor logged twice.
 */
#include "nvn/resources/nvn_pipeline_layout.h"

#include <cstring>
#include <map>
#include <string>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using Stages = std::vector<const ShaderInfo*>;
// Keyed by the stages' uids, not their addresses: a shader made where a freed one lived
// must not get the freed one's layout.
using Uids = std::vector<u64>;

// A std::map keeps its values at fixed addresses when other entries are added, which lets
// program_layout return references and lets g_last point into it.
std::map<Uids, ProgramLayout> g_cache;
// Set only when program_layout finds an existing entry, not when it inserts one, so the first
// repeat of a new stage list still goes through the map lookup.
const std::pair<const Uids, ProgramLayout>* g_last = nullptr;
// Keyed by the raw bytes of a binding list. A create that fails leaves a null handle here, and
// set_layout tries again on the next request for the same list.
std::map<std::string, VkDescriptorSetLayout> g_set_layouts;

// Evaluated once, on first call. When it gives 0, build never turns any binding dynamic, because
// its check needs count <= 0 with count > 0.
u32 max_dynamic() {
  static const u32 value = [] {
    // On unless turned off: draws whose uniform bytes differ only in where they lie in
    // the upload buffer then share their sets.
    if (plat::env("NX_DYNAMIC_UBO").value_or("1")[0] == '0') return 0u;
    VkPhysicalDeviceProperties props{};
    vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
    const u32 n = props.limits.maxDescriptorSetUniformBuffersDynamic;
    log("nvn/vk: uniform buffers bound with dynamic offsets (up to %u per layout)", n);
    return n;
  }();
  return value;
}

// Every stage value other than vertex and fragment maps to the compute bit.
VkShaderStageFlags stage_bit(u32 stage) {
  if (stage == kStageVertex) return VK_SHADER_STAGE_VERTEX_BIT;
  if (stage == kStageFragment) return VK_SHADER_STAGE_FRAGMENT_BIT;
  return VK_SHADER_STAGE_COMPUTE_BIT;
}

// Descriptor kinds as the device limits count them.
enum Kind { kSamplers, kUniform, kUniformDynamic, kStorage, kSampled, kImages, kKinds };
const char* const kKindNames[kKinds] = {"samplers", "uniform buffers", "dynamic uniform buffers",
                                        "storage buffers", "sampled images", "storage images"};

// Adds one binding's descriptorCount to the limit categories it uses. A combined image sampler
// counts as both a sampler and a sampled image, and a dynamic uniform buffer counts as both a
// uniform and a dynamic uniform buffer. Types not listed here are not counted at all.
void count_kinds(const VkDescriptorSetLayoutBinding& b, u64 counts[kKinds]) {
  switch (b.descriptorType) {
    case VK_DESCRIPTOR_TYPE_SAMPLER: counts[kSamplers] += b.descriptorCount; break;
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
      counts[kSamplers] += b.descriptorCount;
      counts[kSampled] += b.descriptorCount;
      break;
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: counts[kSampled] += b.descriptorCount; break;
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: counts[kImages] += b.descriptorCount; break;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER: counts[kUniform] += b.descriptorCount; break;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
      counts[kUniform] += b.descriptorCount;
      counts[kUniformDynamic] += b.descriptorCount;
      break;
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: counts[kStorage] += b.descriptorCount; break;
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC: counts[kStorage] += b.descriptorCount; break;
    default: break;
  }
}

// "" when the bindings fit the device's per-stage and per-layout limits, else what exceeds.
std::string over_limits(const std::map<u32, VkDescriptorSetLayoutBinding> sets[4]) {
  static const VkPhysicalDeviceLimits limits = [] {
    VkPhysicalDeviceProperties props{};
    vk::p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
    return props.limits;
  }();
  // There is no per-stage limit for dynamic uniform buffers, so ~0 keeps that check from ever
  // failing.
  const u64 per_stage[kKinds] = {limits.maxPerStageDescriptorSamplers,
                                 limits.maxPerStageDescriptorUniformBuffers, ~0ull,
                                 limits.maxPerStageDescriptorStorageBuffers,
                                 limits.maxPerStageDescriptorSampledImages,
                                 limits.maxPerStageDescriptorStorageImages};
  const u64 per_layout[kKinds] = {limits.maxDescriptorSetSamplers, limits.maxDescriptorSetUniformBuffers,
                                  limits.maxDescriptorSetUniformBuffersDynamic,
                                  limits.maxDescriptorSetStorageBuffers, limits.maxDescriptorSetSampledImages,
                                  limits.maxDescriptorSetStorageImages};
  u64 total[kKinds] = {};
  const VkShaderStageFlags stages[3] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                        VK_SHADER_STAGE_COMPUTE_BIT};
  // A binding seen by several stages counts in each of them. For example, a combined sampler with
  // count 4 used by vertex and fragment adds 4 samplers and 4 sampled images to each stage. The
  // whole-layout totals below count it only once.
  for (VkShaderStageFlags stage : stages) {
    u64 counts[kKinds] = {};
    for (int s = 0; s < 4; ++s)
      for (const auto& [n, b] : sets[s])
        if (b.stageFlags & stage) count_kinds(b, counts);
    for (int k = 0; k < kKinds; ++k)
      if (counts[k] > per_stage[k])
        return std::string(kKindNames[k]) + " " + std::to_string(counts[k]) + " in one stage, limit " +
               std::to_string(per_stage[k]);
  }
  // The per-stage checks come first, and only the first category that exceeds its limit is
  // reported.
  for (int s = 0; s < 4; ++s)
    for (const auto& [n, b] : sets[s]) count_kinds(b, total);
  for (int k = 0; k < kKinds; ++k)
    if (total[k] > per_layout[k])
      return std::string(kKindNames[k]) + " " + std::to_string(total[k]) + " in the layout, limit " +
             std::to_string(per_layout[k]);
  return "";
}

VkDescriptorSetLayout set_layout(const std::vector<VkDescriptorSetLayoutBinding>& bindings) {
  // The key is the bindings' raw memory, including padding and the pImmutableSamplers pointer,
  // which is why build zeroes each new binding. build passes the bindings in ascending binding
  // order from its maps, so the same set always gives the same key.
  std::string key(reinterpret_cast<const char*>(bindings.data()),
                  bindings.size() * sizeof(VkDescriptorSetLayoutBinding));
  VkDescriptorSetLayout& layout = g_set_layouts[key];
  if (layout) return layout;
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = static_cast<u32>(bindings.size());
  info.pBindings = bindings.data();
  if (vk::p_vkCreateDescriptorSetLayout(vk_device(), &info, nullptr, &layout) != VK_SUCCESS)
    layout = VK_NULL_HANDLE;
  return layout;
}

// Used only in log text: joins the stages' keys with " + " and writes "-" for a null stage.
std::string stage_keys(const Stages& stages) {
  std::string text;
  for (const ShaderInfo* s : stages) {
    if (!text.empty()) text += " + ";
    text += s ? s->key : "-";
  }
  return text;
}

ProgramLayout build(const Stages& stages) {
  ProgramLayout out;
  std::map<u32, VkDescriptorSetLayoutBinding> sets[4];
  for (const ShaderInfo* shader : stages) {
    if (!shader) continue;
    for (const DescriptorBinding& d : shader->reflection.bindings) {
      // Bindings in sets above 3 are dropped without notice, since a pipeline layout here has
      // exactly four sets.
      if (d.set > 3) continue;
      // A binding used by several stages becomes one entry: stageFlags accumulates each stage's
      // bit, while type and count come from the last stage that declares it.
      auto [it, fresh] = sets[d.set].try_emplace(d.binding);
      VkDescriptorSetLayoutBinding& b = it->second;
      if (fresh) std::memset(&b, 0, sizeof b);  // the padding is part of the cache key
      b.binding = d.binding;
      b.descriptorType = static_cast<VkDescriptorType>(d.type);
      // A reflected count of 0 is treated as a single descriptor.
      b.descriptorCount = d.count ? d.count : 1;
      b.stageFlags |= stage_bit(shader->reflection.stage);
      b.pImmutableSamplers = nullptr;
    }
  }
  // All or nothing: with more candidates than the limit, none becomes dynamic.
  u64 candidates = 0;
  u32 count = 0;
  for (const auto& [n, b] : sets[0])
    if (b.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER && b.descriptorCount == 1 && n <= 63) {
      candidates |= 1ull << n;
      ++count;
    }
  if (count > 0 && count <= max_dynamic()) {
    for (auto& [n, b] : sets[0])
      if (candidates >> n & 1) b.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    out.dynamic_ubos = candidates;
  }
  // The limits are checked after the dynamic conversion, so dynamic uniform buffers are counted
  // against their own limit. On failure `out` has no handles and valid is false.
  const std::string over = over_limits(sets);
  if (!over.empty()) {
    log("nvn/vk: program %s exceeds the device's descriptor limits (%s): its draws are dropped",
        stage_keys(stages).c_str(), over.c_str());
    return out;
  }
  bool made = true;
  // All four sets get a layout, even an empty one, because the pipeline layout lists set layouts
  // by index. empty_sets records which ones are empty.
  for (int s = 0; s < 4; ++s) {
    std::vector<VkDescriptorSetLayoutBinding> list;
    for (const auto& [n, b] : sets[s]) list.push_back(b);
    if (list.empty()) out.empty_sets |= 1u << s;
    out.set_layouts[s] = set_layout(list);
    // If any set layout could not be made, no pipeline layout is created and valid ends up false.
    made = made && out.set_layouts[s];
  }
  if (made) {
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = 4;
    info.pSetLayouts = out.set_layouts;
    if (vk::p_vkCreatePipelineLayout(vk_device(), &info, nullptr, &out.pipeline_layout) != VK_SUCCESS)
      out.pipeline_layout = VK_NULL_HANDLE;
  }
  out.valid = out.pipeline_layout != VK_NULL_HANDLE;
  if (!out.valid)
    log("nvn/vk: program %s: its pipeline layout could not be made: its draws are dropped",
        stage_keys(stages).c_str());
  return out;
}

}  // namespace

const ProgramLayout& program_layout(const Stages& stages) {
  // The size check comes first, so the comparison below never reads past either list. A null stage
  // compares as uid 0.
  if (g_last && g_last->first.size() == stages.size()) {
    bool same = true;
    for (size_t i = 0; same && i < stages.size(); ++i)
      same = g_last->first[i] == (stages[i] ? stages[i]->uid : 0);
    if (same) return g_last->second;
  }
  Uids uids;
  uids.reserve(stages.size());
  for (const ShaderInfo* s : stages) uids.push_back(s ? s->uid : 0);
  auto it = g_cache.find(uids);
  if (it != g_cache.end()) {
    g_last = &*it;
    return it->second;
  }
  // On a miss, build runs and its result is stored even when invalid. g_last is not updated here.
  return g_cache.emplace(std::move(uids), build(stages)).first->second;
}

}  // namespace nx::nvn
