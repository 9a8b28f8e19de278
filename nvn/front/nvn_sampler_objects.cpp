// Guest samplers and the Vulkan sampler cache.
#include "nvn/front/nvn_sampler_objects.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <unordered_map>

#include "nvn/device/nvn_vk.h"
#include "nvn/device/nvn_vk_features.h"
#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_trace.h"
#include "nvn/front/sampler_settings.h"
#include "nvn/resources/nvn_pipeline.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using vk::p_vkCreateSampler;
using vk::p_vkGetPhysicalDeviceProperties;

// Room left under the device's sampler budget for the program's own passes.
constexpr u64 kReservedSamplers = 16;

// Presence alone switches the logging on, and it is read once.
bool states_on() {
  static const bool on = plat::env("NX_NVN_STATES").has_value();
  return on;
}

float as_float(const void* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// The float answer goes in the low 4 bytes of v[0]. The rest of the register is zeroed first.
void set_float_result(CPU& cpu, float value) {
  cpu.v[0] = V128{};
  std::memcpy(&cpu.v[0], &value, sizeof value);
}

// An address holding no Sampler answers the defaults of `none`, for example max LOD 1000 and
// anisotropy 1.
const SamplerInfo& info_at(u64 address) {
  const Sampler* s = get<Sampler>(address);
  return s ? s->info : none;
}

// Whether every non-null answer pointer of a getter is writable guest memory: a getter
// with one that is not writes none of its answers.
bool outputs(const char* what, std::initializer_list<u64> addresses, u64 size = 4) {
  // All pointers are checked before any is written, so a getter never writes part of its answers.
  for (u64 a : addresses)
    if (a && !guest_output(what, a, size)) return false;
  return true;
}

// A null answer pointer is skipped, letting the guest ask for only some answers.
void put_u32(u64 address, u32 value) {
  if (address) std::memcpy(reinterpret_cast<void*>(address), &value, 4);
}
void put_f32(u64 address, float value) {
  if (address) std::memcpy(reinterpret_cast<void*>(address), &value, 4);
}

void SamplerInitialize(CPU& cpu) {
  u64 address = cpu.x[0];
  // The settings come from the guest's builder through its own getters. The object at the address
  // is then made or reused to hold them.
  SamplerInfo info = decode_builder(cpu, cpu.x[1]);
  if (states_on())
    log("nvn state sampler: filter %u/%u wrap %u %u %u lod %g..%g bias %g compare %u/%u aniso %g reduction %u",
        info.min_filter, info.mag_filter, info.wrap[0], info.wrap[1], info.wrap[2], double(info.min_lod),
        double(info.max_lod), double(info.lod_bias), info.compare_mode, info.compare_func,
        double(info.max_anisotropy), info.reduction);
  make<Sampler>(address).info = info;
  cpu.x[0] = 1;
}

void SamplerFinalize(CPU& cpu) { destroy(cpu.x[0]); }

void RegisterSampler(CPU& cpu) {
  const Sampler* s = get<Sampler>(cpu.x[2]);
  // A handle with no Sampler behind it registers nothing.
  if (!s) return;
  SamplerInfo info = s->info;
  register_info(cpu.x[0], u32(cpu.x[1]), info);
}

void RegisterSamplerBuilder(CPU& cpu) {
  u64 pool = cpu.x[0];
  u32 id = u32(cpu.x[1]);
  SamplerInfo info = decode_builder(cpu, cpu.x[2]);
  register_info(pool, id, info);
}

void GetMinMagFilter(CPU& cpu) {
  if (!outputs("nvnSamplerGetMinMagFilter", {cpu.x[1], cpu.x[2]})) return;
  const SamplerInfo& i = info_at(cpu.x[0]);
  put_u32(cpu.x[1], i.min_filter);
  put_u32(cpu.x[2], i.mag_filter);
}
void GetWrapMode(CPU& cpu) {
  if (!outputs("nvnSamplerGetWrapMode", {cpu.x[1], cpu.x[2], cpu.x[3]})) return;
  const SamplerInfo& i = info_at(cpu.x[0]);
  for (int k = 0; k < 3; ++k) put_u32(cpu.x[1 + k], i.wrap[k]);
}
void GetLodClamp(CPU& cpu) {
  if (!outputs("nvnSamplerGetLodClamp", {cpu.x[1], cpu.x[2]})) return;
  const SamplerInfo& i = info_at(cpu.x[0]);
  put_f32(cpu.x[1], i.min_lod);
  put_f32(cpu.x[2], i.max_lod);
}
void GetLodBias(CPU& cpu) { set_float_result(cpu, info_at(cpu.x[0]).lod_bias); }
void GetMaxAnisotropy(CPU& cpu) { set_float_result(cpu, info_at(cpu.x[0]).max_anisotropy); }
// The reduction filter is answered in the integer register, unlike the two float getters above.
void GetReductionFilter(CPU& cpu) { cpu.x[0] = info_at(cpu.x[0]).reduction; }
void GetCompare(CPU& cpu) {
  if (!outputs("nvnSamplerGetCompare", {cpu.x[1], cpu.x[2]})) return;
  const SamplerInfo& i = info_at(cpu.x[0]);
  put_u32(cpu.x[1], i.compare_mode);
  put_u32(cpu.x[2], i.compare_func);
}
void GetBorderColor(CPU& cpu) {
  // 16 bytes are the four border floats.
  if (cpu.x[1] && outputs("nvnSamplerGetBorderColor", {cpu.x[1]}, 16))
    std::memcpy(reinterpret_cast<void*>(cpu.x[1]), info_at(cpu.x[0]).border, 16);
}

HleRegistrar g_init("nvnSamplerInitialize", entry_point<SamplerInitialize, Touches::host>);
HleRegistrar g_finalize("nvnSamplerFinalize", entry_point<SamplerFinalize, Touches::host>);
HleRegistrar g_register("nvnSamplerPoolRegisterSampler", entry_point<RegisterSampler, Touches::host>);
HleRegistrar g_register_builder("nvnSamplerPoolRegisterSamplerBuilder", entry_point<RegisterSamplerBuilder, Touches::host>);
HleRegistrar g_min_mag("nvnSamplerGetMinMagFilter", entry_point<GetMinMagFilter, Touches::guest>);
HleRegistrar g_wrap("nvnSamplerGetWrapMode", entry_point<GetWrapMode, Touches::guest>);
HleRegistrar g_lod_clamp("nvnSamplerGetLodClamp", entry_point<GetLodClamp, Touches::guest>);
HleRegistrar g_lod_bias("nvnSamplerGetLodBias", entry_point<GetLodBias, Touches::host>);
HleRegistrar g_anisotropy("nvnSamplerGetMaxAnisotropy", entry_point<GetMaxAnisotropy, Touches::host>);
HleRegistrar g_reduction("nvnSamplerGetReductionFilter", entry_point<GetReductionFilter, Touches::host>);
HleRegistrar g_compare("nvnSamplerGetCompare", entry_point<GetCompare, Touches::guest>);
HleRegistrar g_border("nvnSamplerGetBorderColor", entry_point<GetBorderColor, Touches::guest>);

// The user's floor for linear mipmapped samplers, fixed at the first one.
float anisotropy_floor() {
  static const float floor = [] {
    s32 level = anisotropy();
    if (auto forced = plat::env("NX_ANISOTROPY")) level = std::atoi(forced->c_str());
    // The level is rounded down to a power of two, with 16 at most. For example, 10 gives 8, 3
    // gives 2, and 1 or less gives 0 (off). A non-numeric NX_ANISOTROPY reads as 0.
    s32 step = level > 15 ? 16 : level > 7 ? 8 : level > 3 ? 4 : level >= 2 ? 2 : 0;
    if (!step) return 0.0f;
    if (vk_features()->samplerAnisotropy) {
      log("nvn/vk: anisotropic filtering at least %dx on mipmapped linear samplers", step);
      return float(step);
    }
    log("nvn/vk: anisotropic filtering %dx asked, the GPU has none", step);
    return 0.0f;
  }();
  return floor;
}

// Wraps 2, 3 and 4 all clamp to the border. Any value not listed, 0 included, clamps to the edge.
VkSamplerAddressMode address_mode(u32 wrap) {
  switch (wrap) {
    case 1: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case 2:
    case 3:
    case 4: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case 5: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    case 6: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    default: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  }
}

// The device's sampler limits, read once a device exists.
struct Limits {
  u64 max_samplers = 4000;
  float max_lod_bias = 0;
  float max_anisotropy = 1;
};
const Limits& limits() {
  // The limits are read at the first call and kept, so that call must come after vk_physical() has
  // a device. Anisotropy is floored at 1 so later min() caps never go below it.
  static const Limits l = [] {
    Limits out;
    VkPhysicalDeviceProperties props{};
    p_vkGetPhysicalDeviceProperties(vk_physical(), &props);
    out.max_samplers = props.limits.maxSamplerAllocationCount;
    out.max_lod_bias = props.limits.maxSamplerLodBias;
    out.max_anisotropy = std::max(props.limits.maxSamplerAnisotropy, 1.0f);
    return out;
  }();
  return l;
}

// The create-info fields a sampler depends on, as bytes: equal infos share one sampler.
struct CreateKey {
  // There are fourteen 4-byte fields with no padding. This is what makes memcmp equality and byte
  // hashing agree with field equality.
  u32 mag, min, mipmap, u, v, w;
  float bias;
  u32 aniso_enable;
  float max_aniso;
  u32 compare_enable, compare_op;
  float min_lod, max_lod;
  u32 border;
  bool operator==(const CreateKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
static_assert(sizeof(CreateKey) == 56 && sizeof(CreateKey) % 8 == 0);

CreateKey create_key(const VkSamplerCreateInfo& c) {
  return {u32(c.magFilter),    u32(c.minFilter),    u32(c.mipmapMode), u32(c.addressModeU), u32(c.addressModeV),
          u32(c.addressModeW), c.mipLodBias,        c.anisotropyEnable, c.maxAnisotropy,    c.compareEnable,
          u32(c.compareOp),    c.minLod,            c.maxLod,           u32(c.borderColor)};
}

struct CreateKeyHash {
  size_t operator()(const CreateKey& k) const {
    // The key's bytes are copied into a ByteKey so the shared byte hash serves this key too.
    ByteKey<sizeof(CreateKey)> bytes;
    std::memcpy(bytes.bytes, &k, sizeof k);
    return ByteKeyHash{}(bytes);
  }
};

VkSamplerCreateInfo create_info(const SamplerInfo& info, bool compare) {
  VkSamplerCreateInfo c{};
  c.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  c.magFilter = info.mag_filter == 1 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  const u32 min = info.min_filter;
  // Minification filters 1, 3 and 5 are linear. Mipmap mode is linear only for 4 and 5, so 3 is
  // linear within a level and nearest between levels.
  c.minFilter = (min == 1 || min == 3 || min == 5) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  c.mipmapMode = (min == 4 || min == 5) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  c.addressModeU = address_mode(info.wrap[0]);
  c.addressModeV = address_mode(info.wrap[1]);
  c.addressModeW = address_mode(info.wrap[2]);
  const Limits& l = limits();
  // NaN from the guest reads as 0.
  float bias = info.lod_bias == info.lod_bias ? info.lod_bias : 0.0f;
  c.mipLodBias = std::clamp(bias, -l.max_lod_bias, l.max_lod_bias);
  float a = info.max_anisotropy == info.max_anisotropy ? info.max_anisotropy : 1.0f;
  // Filters 0 and 1 get nearest mip mode with LOD capped at 0.25, so only the base level is
  // sampled whatever the guest's LOD clamp.
  if (min <= 1) {
    c.minLod = 0;
    c.maxLod = 0.25f;
  } else {
    float lo = info.min_lod == info.min_lod ? info.min_lod : 0.0f;
    // A NaN max falls back to the min. A max below the min is raised to it; for example, clamp
    // 3..1 becomes 3..3.
    float hi = info.max_lod == info.max_lod ? info.max_lod : lo;
    c.minLod = std::max(lo, 0.0f);
    c.maxLod = std::max(hi, c.minLod);
    // The user's floor applies only to linear-minified, mipmapped samplers with linear
    // magnification.
    if ((min == 3 || min == 5) && info.mag_filter == 1) a = std::max(a, anisotropy_floor());
  }
  if (a > 1.0f && !vk_features()->samplerAnisotropy) a = 1.0f;
  c.anisotropyEnable = a > 1.0f;
  // Anisotropy is capped at 16 and at the device limit. For example, 32 asked on a device allowing
  // 8 gives 8.
  c.maxAnisotropy = c.anisotropyEnable ? std::min({a, 16.0f, l.max_anisotropy}) : 1.0f;
  c.compareEnable = compare;
  c.compareOp = compare ? VkCompareOp(vk_compare(info.compare_func)) : VK_COMPARE_OP_ALWAYS;
  // Only alpha and red are looked at. For example, (0.2, 0.9, 0.9, 1) becomes opaque black, and
  // any alpha up to 0.5 becomes transparent black.
  if (info.border[3] > 0.5f)
    c.borderColor = info.border[0] > 0.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  else
    c.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  c.unnormalizedCoordinates = VK_FALSE;
  return c;
}

// Under the GPU lock, like every caller of sampler_for.
std::unordered_map<CreateKey, VkSampler, CreateKeyHash> g_by_create;
VkSampler g_default = VK_NULL_HANDLE;
// Counts every sampler this file created, the default included; it is checked against the device
// budget.
u64 g_made = 0;

VkSampler make_default() {
  // A failed creation leaves the handle null, so the next call tries again.
  if (g_default) return g_default;
  VkSamplerCreateInfo c = create_info(none, false);
  if (p_vkCreateSampler(vk_device(), &c, nullptr, &g_default) != VK_SUCCESS) {
    g_default = VK_NULL_HANDLE;
    log("nvn/vk: the default sampler could not be made");
    return VK_NULL_HANDLE;
  }
  // Filed under its own key, so a request equal to the default's create info finds it in the
  // cache.
  g_by_create.emplace(create_key(c), g_default);
  ++g_made;
  return g_default;
}

// The sampler for c; `made` false when the default one stands in for it.
VkSampler make_sampler(const VkSamplerCreateInfo& c, bool& made) {
  made = true;
  const CreateKey key = create_key(c);
  // A cache hit answers with made still true.
  if (auto it = g_by_create.find(key); it != g_by_create.end()) return it->second;
  VkSampler fallback = make_default();
  // Looking again catches the case where c is the default's own create info, which make_default
  // has just filed.
  if (auto it = g_by_create.find(key); it != g_by_create.end()) return it->second;
  made = false;
  // For example, a device limit of 4000 leaves a budget of 3984. A limit of 16 or less leaves a
  // budget of 1.
  const u64 budget = limits().max_samplers > kReservedSamplers ? limits().max_samplers - kReservedSamplers : 1;
  if (g_made >= budget) {
    static bool logged = false;
    if (!logged) {
      logged = true;
      log("nvn/vk: %llu samplers made, the device's limit; further ones use the default sampler",
          (unsigned long long)g_made);
    }
    return fallback;
  }
  VkSampler sampler = VK_NULL_HANDLE;
  VkResult r = p_vkCreateSampler(vk_device(), &c, nullptr, &sampler);
  if (r != VK_SUCCESS || !sampler) {
    static int failures = 0;
    // Only the first five failures are logged.
    if (failures++ < 5) log("nvn/vk: vkCreateSampler failed (%d); the default sampler stands in", int(r));
    return fallback;
  }
  ++g_made;
  g_by_create.emplace(key, sampler);
  made = true;
  return sampler;
}

}  // namespace

SamplerInfo decode_builder(CPU& cpu, u64 builder) {
  SamplerInfo info;
  // A 32-byte guest scratch area receives the getters' answers; a is its guest address for the
  // calls.
  u8* out = static_cast<u8*>(scratch(cpu, 32));
  const u64 a = reinterpret_cast<u64>(out);
  auto call = [&](const char* name, std::initializer_list<u64> args) {
    u64 fn = real_proc(cpu, name);
    if (!fn) return false;
    // The answer area is zeroed before each call, so an answer the getter leaves unwritten reads
    // as 0. A getter the driver lacks keeps the SamplerInfo default instead.
    std::memset(out, 0, 32);
    guest_call(cpu, fn, args);
    return true;
  };
  auto u32_at = [&](int i) {
    u32 v;
    std::memcpy(&v, out + 4 * i, 4);
    return v;
  };
  if (call("nvnSamplerBuilderGetMinMagFilter", {builder, a, a + 4})) {
    info.min_filter = u32_at(0);
    info.mag_filter = u32_at(1);
  }
  if (call("nvnSamplerBuilderGetWrapMode", {builder, a, a + 4, a + 8}))
    for (int i = 0; i < 3; ++i) info.wrap[i] = u32_at(i);
  if (call("nvnSamplerBuilderGetLodClamp", {builder, a, a + 4})) {
    info.min_lod = as_float(out);
    info.max_lod = as_float(out + 4);
  }
  // The LOD bias and max anisotropy come back as float results, and the reduction filter as an
  // integer result, so no scratch is used for them.
  if (u64 fn = real_proc(cpu, "nvnSamplerBuilderGetLodBias")) info.lod_bias = guest_call_f(cpu, fn, {builder});
  if (call("nvnSamplerBuilderGetCompare", {builder, a, a + 4})) {
    info.compare_mode = u32_at(0);
    info.compare_func = u32_at(1);
  }
  if (call("nvnSamplerBuilderGetBorderColor", {builder, a})) std::memcpy(info.border, out, 16);
  if (u64 fn = real_proc(cpu, "nvnSamplerBuilderGetMaxAnisotropy"))
    info.max_anisotropy = guest_call_f(cpu, fn, {builder});
  if (u64 fn = real_proc(cpu, "nvnSamplerBuilderGetReductionFilter")) info.reduction = u32(guest_call(cpu, fn, {builder}));
  return info;
}

void register_info(u64 pool_address, u32 id, const SamplerInfo& info) {
  // The pool is checked once outside the lock, then looked up again under it, since it may be gone
  // by then.
  if (!get<DescriptorPool>(pool_address)) return;
  std::unique_lock<ObjectsLock> hold(objects_lock());
  auto found = objects().find(pool_address);
  auto* pool = found == objects().end() ? nullptr : dynamic_cast<DescriptorPool*>(found->second.get());
  if (!pool) return;
  auto it = pool->samplers.find(id);
  // An identical slot records no change. The assignment changes nothing.
  if (it != pool->samplers.end() && std::memcmp(&it->second, &info, sizeof info) == 0) {
    it->second = info;
    return;
  }
  // A slot that was empty is noted with present left at its default, before the new info replaces
  // it.
  SamplerSlot before;
  if (it != pool->samplers.end()) {
    before.present = 1;
    before.info = it->second;
  }
  note_sampler_change(pool_address, id, before);
  pool->samplers[id] = info;
}

// Two caches are stacked. This one is keyed on the raw info bytes, and make_sampler's is keyed on
// the derived create info. Infos whose bytes differ but map to the same create info, for example
// two NaN biases, share one VkSampler.
VkSampler sampler_for(const SamplerInfo& info, bool compare) {
  // The info's 64 bytes and the compare byte, padded to the key hash's word size.
  using Key = ByteKey<72>;
  static std::unordered_map<Key, VkSampler, ByteKeyHash> cache = [] {
    std::unordered_map<Key, VkSampler, ByteKeyHash> m;
    m.max_load_factor(1.0f);
    return m;
  }();
  // Without a device there is nothing to create, and the answer is null.
  if (!vk_device()) return VK_NULL_HANDLE;
  Key key{};
  std::memcpy(key.bytes, &info, sizeof info);
  // Byte 64 holds the compare flag. Bytes 65 to 71 stay zero from Key{}.
  key.bytes[64] = compare ? '1' : '0';
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  bool made = false;
  VkSampler sampler = make_sampler(create_info(info, compare), made);
  // A stand-in is not kept: the next call tries to make the real one again.
  if (made) cache.emplace(key, sampler);
  return sampler;
}

// This count includes the default sampler and excludes answers the caches served.
u64 samplers_made() { return g_made; }

}  // namespace nx::nvn
