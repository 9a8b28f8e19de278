/*
 * Maps NVN enumeration numbers to Vulkan ones using constant tables and small arithmetic rules.
 * ASTC formats are routed by the settings set_astc_native derives from the environment and from
 * what the device supports. vk_format reads plain formats 0..80 from kFormats, the two ASTC
 * classes 121..134 and 135..148 through astc_format, and 149..156 from kBgr. vk_vertex_format adds
 * the vertex-only range 81..108 and otherwise falls back to vk_format. The ASTC answers read the
 * globals on every call, so set_astc_native must run before any lookup whose result it would
 * change.
 */
#include "nvn/front/nvn_formats.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "nvn/device/nvn_vk.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

// One row per NVN format 0..80: the Vulkan value and the aspect kind that format_aspect returns.
// The padding bytes are named, so each row is exactly 8 bytes.
struct FormatEntry {
  u32 vk;
  u8 kind;
  u8 zero[3];
};
static_assert(sizeof(FormatEntry) == 8);

// Aspect kinds as format_aspect reports them. Depth and stencil together is the sum of the two
// single bits.
constexpr u8 kColor = 0, kDepth = 1, kStencil = 2, kDepthStencil = 3;

// Indexed directly by the NVN format number, so row order is the format number. Rows 51/52, 53/54
// and 55/56 deliberately repeat a value.
constexpr FormatEntry kFormats[81] = {
    {0, kColor, {}},   {9, kColor, {}},   {10, kColor, {}},  {13, kColor, {}},  {14, kColor, {}},
    {76, kColor, {}},  {70, kColor, {}},  {71, kColor, {}},  {74, kColor, {}},  {75, kColor, {}},
    {100, kColor, {}}, {98, kColor, {}},  {99, kColor, {}},  {16, kColor, {}},  {17, kColor, {}},
    {20, kColor, {}},  {21, kColor, {}},  {83, kColor, {}},  {77, kColor, {}},  {78, kColor, {}},
    {81, kColor, {}},  {82, kColor, {}},  {103, kColor, {}}, {101, kColor, {}}, {102, kColor, {}},
    {23, kColor, {}},  {24, kColor, {}},  {27, kColor, {}},  {28, kColor, {}},  {90, kColor, {}},
    {84, kColor, {}},  {85, kColor, {}},  {88, kColor, {}},  {89, kColor, {}},  {106, kColor, {}},
    {104, kColor, {}}, {105, kColor, {}}, {37, kColor, {}},  {38, kColor, {}},  {41, kColor, {}},
    {42, kColor, {}},  {97, kColor, {}},  {91, kColor, {}},  {92, kColor, {}},  {95, kColor, {}},
    {96, kColor, {}},  {109, kColor, {}}, {107, kColor, {}}, {108, kColor, {}},
    {127, kStencil, {}},                                      // 49 S8_UINT
    {124, kDepth, {}},                                        // 50 D16_UNORM
    {126, kDepth, {}}, {126, kDepth, {}},                     // 51, 52: 32-bit float depth
    {130, kDepthStencil, {}}, {130, kDepthStencil, {}},       // 53, 54
    {43, kColor, {}},  {43, kColor, {}},                      // 55, 56 R8G8B8A8_SRGB
    {1000340001, kColor, {}},                                 // 57 A4B4G4R4_UNORM_PACK16
    {8, kColor, {}},   {8, kColor, {}},   {4, kColor, {}},   {64, kColor, {}},  {68, kColor, {}},
    {97, kColor, {}},                                         // 63: see vk_format
    {123, kColor, {}}, {131, kColor, {}}, {133, kColor, {}}, {135, kColor, {}}, {137, kColor, {}},
    {132, kColor, {}}, {134, kColor, {}}, {136, kColor, {}}, {138, kColor, {}}, {139, kColor, {}},
    {140, kColor, {}}, {141, kColor, {}}, {142, kColor, {}}, {145, kColor, {}}, {146, kColor, {}},
    {144, kColor, {}}, {143, kColor, {}},
};

// NVN 149..156.
constexpr u8 kBgr[8] = {5, 7, 7, 8, 44, 44, 50, 50};

// NVN 81..108: the vertex-only formats.
constexpr u8 kVertex[28] = {11, 12, 72, 73, 98, 99, 18, 19, 79, 80, 101, 102, 25, 26,
                            86, 87, 104, 105, 39, 40, 93, 94, 107, 108, 65, 69, 66, 67};

// Indexed by NVN value minus 1. vk_blend_factor gives 1 for values outside 1..100, the same as
// most of the table's middle rows.
constexpr u8 kBlendFactor[100] = {
    0, 1, 2, 3, 6, 7, 8, 9, 4, 5, 14, 1, 1, 1, 1, 15, 16, 17, 18,      // 1..19
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,          // 20..39
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,          // 40..59
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,          // 60..79
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,                   // 80..96
    10, 11, 12, 13,                                                      // 97..100
};

// ASTC formats are held natively, transcoded to BC3 (low-VRAM profile) or decoded to
// RGBA8 per class (bit 0 linear, bit 1 sRGB) or per listed format.
bool g_astc_native = true;
// Set only by set_astc_native, when the low-VRAM profile is on and BC is available but native ASTC
// is not. It takes precedence over every other ASTC choice.
bool g_astc_bc3 = false;
// Class bits: 1 decodes the linear class (121..134) and 2 the sRGB class (135..148). Consulted
// only when nothing is listed.
u32 g_astc_decode = 3;
// NVN format numbers from NX_ASTC_DECODE, at most 8. Only the first g_astc_listed entries are
// meaningful.
u32 g_astc_list[8];
u32 g_astc_listed = 0;

// Linear scan of the listed formats. With an empty list the answer is always false.
bool listed(u32 f) {
  for (u32 i = 0; i < g_astc_listed; ++i)
    if (g_astc_list[i] == f) return true;
  return false;
}

// The native value steps by 2 per format, because the two classes interleave from bases 157 and
// 158. For example, f 123 in the first class gives 157 + 2*2 = 161. Precedence is BC3, then
// native, then the explicit list, then the class bit.
u32 astc_format(u32 f, u32 first, u32 native_base, u32 bc3, u32 rgba8, u32 bit) {
  u32 native = native_base + 2 * (f - first);
  if (g_astc_bc3) return bc3;
  if (g_astc_native) return native;
  if (g_astc_listed) return listed(f) ? rgba8 : native;
  return g_astc_decode & bit ? rgba8 : native;
}

}  // namespace

u32 vk_format(u32 f) {
  // Format 63 has its own case: value 122 when the device reports native R11G11B10 support,
  // otherwise the table's fallback row.
  if (f == 63) return native_r11g11b10() ? 122 : kFormats[63].vk;
  if (f <= 80) return kFormats[f].vk;
  if (f >= 121 && f <= 134) return astc_format(f, 121, 157, 137, 37, 1);
  if (f >= 135 && f <= 148) return astc_format(f, 135, 158, 138, 43, 2);
  if (f >= 149 && f <= 156) return kBgr[f - 149];
  // The vertex-only range 81..120 and anything above 156 give 0 here. vk_vertex_format handles
  // 81..108 itself.
  return 0;
}

// Formats outside the table count as colour (0).
u32 format_aspect(u32 f) { return f <= 80 ? kFormats[f].kind : 0; }

// Bytes per texel for the Vulkan values listed. Anything else, including the compressed targets,
// gives 0, so a 0 means the caller cannot size the data by texel.
u32 vk_block_bytes(u32 v) {
  switch (v) {
    case 9: case 10: case 13: case 14: case 127:
      return 1;
    case 4: case 5: case 7: case 8: case 16: case 17: case 20: case 21: case 70: case 71: case 74: case 75:
    case 76: case 124: case 1000340001:
      return 2;
    case 23: case 24: case 27: case 28:
      return 3;
    case 37: case 38: case 41: case 42: case 43: case 44: case 50: case 64: case 68: case 77: case 78: case 81:
    case 82: case 83: case 98: case 99: case 100: case 122: case 123: case 126:
      return 4;
    case 84: case 85: case 88: case 89: case 90:
      return 6;
    case 91: case 92: case 95: case 96: case 97: case 101: case 102: case 103:
      return 8;
    case 104: case 105: case 106:
      return 12;
    case 107: case 108: case 109:
      return 16;
    default:
      return 0;
  }
}

bool is_astc(u32 f) { return f >= 121 && f <= 148; }

bool astc_native() { return g_astc_native; }

// Mirrors astc_format's order after the native check. Format 140 with no list and g_astc_decode 1
// is not decoded, because 140 is in the sRGB class and bit 2 is clear.
bool astc_decoded(u32 f) {
  if (!is_astc(f) || g_astc_native) return false;
  if (g_astc_listed) return listed(f);
  return g_astc_decode & (f >= 135 ? 2 : 1);
}

// The BC3 choice needs all three conditions: the low-VRAM variable starts with '1', BC is
// available, and native ASTC is not. In every other case it is switched off.
void set_astc_native(bool astc, bool bc) {
  g_astc_native = astc;
  std::optional<std::string> low_value = plat::env("NX_LOW_VRAM_PROFILE");
  const char* low = low_value ? low_value->c_str() : nullptr;
  if (low && bc && !astc) {
    g_astc_bc3 = low[0] == '1';
    if (g_astc_bc3) log("nvn/vk: Low VRAM profile: ASTC will be transcoded to BC3 (textureCompressionBC available)");
  } else {
    g_astc_bc3 = false;
    if (low && low[0] == '1' && !astc && !bc)
      log("nvn/vk: Low VRAM profile requested but BC texture compression is unavailable; using RGBA8 ASTC fallback");
  }
  std::optional<std::string> decode_value = plat::env("NX_ASTC_DECODE");
  // NX_ASTC_DECODE applies only when native ASTC is supported. It then turns native handling off,
  // so decoding happens only by request on capable devices.
  if (!decode_value || !astc) return;
  const char* decode = decode_value->c_str();
  // Any value other than "linear" or "srgb" selects both classes (3). That value still matters if
  // the list parsed below ends up empty.
  g_astc_decode = std::strcmp(decode, "linear") == 0 ? 1 : std::strcmp(decode, "srgb") == 0 ? 2 : 3;
  g_astc_native = false;
  g_astc_listed = 0;
  const char* p = decode;
  // Parses comma-separated hex numbers. For example, "79,7a" lists 121 and 122. "linear" parses as
  // 0 with no comma and a last value below 2 is dropped, so it leaves the list empty and the class
  // bits decide. Values before a comma are kept whatever they are.
  while (g_astc_listed < 8) {
    const char* comma = std::strchr(p, ',');
    u32 value = u32(std::strtoul(p, nullptr, 16));
    if (comma) {
      g_astc_list[g_astc_listed++] = value;
      p = comma + 1;
    } else {
      if (value >= 2) g_astc_list[g_astc_listed++] = value;
      break;
    }
  }
}

// Each mapping below sends values outside its accepted range to a fixed fallback, so unknown input
// never indexes out of bounds. For example, vk_compare(1) is 0 and vk_compare(9) is 7.
u32 vk_blend_factor(u32 v) { return v >= 1 && v <= 100 ? kBlendFactor[v - 1] : 1; }
u32 vk_blend_op(u32 v) { return v >= 2 && v <= 5 ? v - 1 : 0; }
u32 vk_compare(u32 v) { return v >= 1 && v <= 7 ? v - 1 : 7; }
u32 vk_stencil_op(u32 v) { return v >= 2 && v <= 8 ? v - 1 : 0; }
u32 vk_cull(u32 v) { return v >= 1 && v <= 3 ? v : 0; }

// Values above 6 map to the same result as index 2 and index 4.
u32 vk_topology(u32 v) {
  static constexpr u32 kTopology[7] = {0, 1, 3, 2, 3, 4, 5};
  return v <= 6 ? kTopology[v] : 3;
}

// Both functions treat every value from 2 upward as the third index type, so the Vulkan type and
// the byte size stay paired. For example, v 1 gives type 0 and 2 bytes.
u32 vk_index_type(u32 v) { return v == 0 ? 1000265000 : v == 1 ? 0 : 1; }
u32 index_size(u32 v) { return v == 0 ? 1 : v == 1 ? 2 : 4; }

// Checked before vk_format, because vk_format returns 0 for this range.
u32 vk_vertex_format(u32 nvn) { return nvn >= 81 && nvn <= 108 ? kVertex[nvn - 81] : vk_format(nvn); }

}  // namespace nx::nvn
