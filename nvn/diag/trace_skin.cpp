// NX_TRACE_SKIN: the inputs, bone indices and bone matrices (constant bank 8, three rows
// of 16 bytes per bone) of skinned draws, those with an integer vertex attribute.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "nvn/diag/trace_read.h"
#include "nvn/diag/traces.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn::replay {

// Set on any call while NX_TRACE_SKIN is unset, and never cleared here.
bool g_trace_skin_off = false;

namespace {

using ull = unsigned long long;
constexpr u32 kSkinDraws = 60;
// Three rows of 16 bytes per bone.
constexpr u64 kBoneBytes = 48;
// A constant bank holds at most 64 KiB; a larger bound size reads no further.
constexpr u64 kBankBytes = 0x10000;

// One vertex input's attribute and the readable bytes of its stream.
struct Attribute {
  const VertexAttrib* attrib = nullptr;
  u32 stride = 0;
  GuestRead stream;
};
// A location outside the attribute table gives no attribute; a stream of 16 or more keeps the
// attribute but leaves stride 0 and no readable bytes.
Attribute attribute_at(s32 location) {
  Attribute a;
  if (location < 0 || u64(location) >= g_state.attribs.size()) return a;
  a.attrib = &g_state.attribs[location];
  const u32 s = a.attrib->stream;
  if (s >= 16) return a;
  a.stride = s < g_state.streams.size() ? g_state.streams[s].stride : 0;
  a.stream = bound_read(g_state.vertex[s], ~u64(0));
  return a;
}

// The `n` bytes of vertex v's attribute, null when its stream does not hold them.
const u8* vertex_bytes(const Attribute& a, s64 v, u64 n) {
  if (!a.attrib || !a.stream.bytes || v < 0) return nullptr;
  const u64 at = u64(v) * a.stride + a.attrib->offset;
  // Indices whose byte offset would wrap past 64 bits give null, as do bytes that do not fully fit
  // in the stream.
  if (a.stride && u64(v) > (~u64(0) - a.attrib->offset) / a.stride) return nullptr;
  if (at > a.stream.size || a.stream.size - at < n) return nullptr;
  return a.stream.bytes + at;
}

// Bytes must be 1, 2 or 4.
u32 component(const u8* p, u32 bytes) {
  u32 v = 0;
  std::memcpy(&v, p, bytes);  // little-endian: the low bytes
  return v;
}

// An empty string means the bone's 48 bytes are not all inside the bank; callers print "past c8"
// for it.
std::string bone_rows(const GuestRead& bank, u64 bone) {
  if (!bank.bytes || (bone + 1) * kBoneBytes > bank.size) return "";
  const u8* p = bank.bytes + bone * kBoneBytes;
  return floats(p) + " | " + floats(p + 16) + " | " + floats(p + 32);
}

}  // namespace

// Gives bytes per component and component count for integer vertex formats; every other format
// gives {0, 0}, which trace_skin uses to tell a bone attribute from the rest.
IntLayout int_layout(u32 nvn_format) {
  switch (vk_vertex_format(nvn_format)) {
    case VK_FORMAT_R8_UINT: case VK_FORMAT_R8_SINT: return {1, 1};
    case VK_FORMAT_R8G8_UINT: case VK_FORMAT_R8G8_SINT: return {1, 2};
    case VK_FORMAT_R8G8B8_UINT: case VK_FORMAT_R8G8B8_SINT: return {1, 3};
    case VK_FORMAT_R8G8B8A8_UINT: case VK_FORMAT_R8G8B8A8_SINT: return {1, 4};
    case VK_FORMAT_R16_UINT: case VK_FORMAT_R16_SINT: return {2, 1};
    case VK_FORMAT_R16G16_UINT: case VK_FORMAT_R16G16_SINT: return {2, 2};
    case VK_FORMAT_R16G16B16_UINT: case VK_FORMAT_R16G16B16_SINT: return {2, 3};
    case VK_FORMAT_R16G16B16A16_UINT: case VK_FORMAT_R16G16B16A16_SINT: return {2, 4};
    case VK_FORMAT_R32_UINT: case VK_FORMAT_R32_SINT: return {4, 1};
    case VK_FORMAT_R32G32_UINT: case VK_FORMAT_R32G32_SINT: return {4, 2};
    case VK_FORMAT_R32G32B32_UINT: case VK_FORMAT_R32G32B32_SINT: return {4, 3};
    case VK_FORMAT_R32G32B32A32_UINT: case VK_FORMAT_R32G32B32A32_SINT: return {4, 4};
    default: return {0, 0};
  }
}

// Reads 16 bytes at p without a bound check, so callers pass only bytes they have checked.
std::string floats(const u8* p) {
  std::string out;
  for (int k = 0; k < 4; ++k) {
    float f;
    std::memcpy(&f, p + 4 * k, 4);
    appendf(out, "%s%.4g", k ? " " : "", double(f));
  }
  return out;
}

void trace_skin(bool indexed, const Cmd& cmd, const ShaderInfo* vs, const ShaderInfo* fs) {
  static const std::optional<std::string> env = plat::env("NX_TRACE_SKIN");
  // A value of at least 16 characters filters draws, passing those whose vertex or fragment key
  // appears in it; a shorter value traces without a filter.
  static const std::string only = env && env->size() >= 16 ? *env : "";
  static std::map<u64, u32> seen;  // vertex shader uid -> its draws traced
  static u32 total = 0;
  if (!env) g_trace_skin_off = true;
  if (!env || !vs || total >= kSkinDraws) return;
  if (!only.empty() && only.find(vs->key) == std::string::npos &&
      (!fs || only.find(fs->key) == std::string::npos))
    return;
  s32 bone_loc = -1;
  IntLayout layout;
  // When several inputs are integer, the last in reflection order is taken as the bone indices.
  for (const ShaderIo& io : vs->reflection.inputs) {
    if (io.location < 0 || u64(io.location) >= g_state.attribs.size()) continue;
    const IntLayout l = int_layout(g_state.attribs[io.location].format);
    if (l.bytes) {
      bone_loc = io.location;
      layout = l;
    }
  }
  if (bone_loc < 0) return;
  // Without a filter each vertex shader gets at most 3 traced draws, and all shaders together at
  // most 60; draws with no integer input take no part in either count.
  if (only.empty() && seen[vs->uid] >= 3) return;
  seen[vs->uid] += 1;
  total += 1;

  // Indexed draws take the count from i[0] and the base vertex from i[1]; array draws take the
  // count from i[1] and the first vertex from i[0].
  const u32 count = u32(indexed ? cmd.i[0] : cmd.i[1]);
  const s32 base = indexed ? cmd.i[1] : 0, first = indexed ? 0 : cmd.i[0];
  log("skin: vs %s fs %s %s count %u base %d first %d x%d", vs->key.c_str(), key_of(fs), indexed ? "indexed" : "arrays",
      count, base, first, cmd.i[3]);
  std::string inputs;
  for (const ShaderIo& io : vs->reflection.inputs) {
    const Attribute a = attribute_at(io.location);
    if (!a.attrib) continue;
    appendf(inputs, " %u:%x/s%u+%u/%u", u32(io.location), a.attrib->format, a.attrib->stream, a.attrib->offset,
            a.stride);
  }
  log("skin:  inputs (loc:format/stream+offset/stride)%s", inputs.c_str());
  for (const DescriptorBinding& b : vs->reflection.bindings) {
    // Only uniform blocks 0 to 17; a block's bank number is its slot plus 3.
    if (b.source != kSourceUniformBlock || b.slot < 0 || b.slot > 17) continue;
    const BufferRange& r = g_state.uniform[kVs][b.slot];
    const GuestRead g = bound_read(r, 16);
    const std::string row = g.size >= 16 ? ", row 0: " + floats(g.bytes) : std::string(" (unbound)");
    log("skin:  %s = block %d bank %d, %llu bytes%s", b.name.c_str(), b.slot, b.slot + 3, ull(r.size), row.c_str());
  }
  // c4 is vertex block 1; its row 8 starts at byte 128, so 144 bytes are needed.
  const GuestRead c4 = bound_read(g_state.uniform[kVs][1], 144);
  if (c4.size >= 144) log("skin:  c4[8] %s", floats(c4.bytes + 128).c_str());

  // c8 is vertex block 5, read up to the 64 KiB a bank can hold.
  const BufferRange& c8 = g_state.uniform[kVs][5];
  const GuestRead bank8 = bound_read(c8, kBankBytes);
  // Location 4 is dumped as raw bytes for the first vertices, whatever its format.
  const Attribute bones = attribute_at(bone_loc), loc4 = attribute_at(4);
  // The index data the element count asks for, as far as guest memory holds it.
  const u32 index_bytes = index_size(cmd.mask);
  // A vertex count past what any draw runs is not walked.
  u64 elements = std::min<u64>(count, u64(1) << 26);
  GuestRead indices;
  if (indexed) {
    indices = guest_read(cmd.a[0], u64(count) * index_bytes);
    // An indexed walk covers only the whole indices guest memory holds.
    elements = indices.size / index_bytes;
  }
  u32 largest = 0, outside = 0;
  std::set<u32> used;
  for (u64 i = 0; i < elements; ++i) {
    s64 v;
    if (indexed) v = s64(component(indices.bytes + i * index_bytes, index_bytes)) + s64(base);
    else v = s64(first) + s64(i);
    const u8* p = vertex_bytes(bones, v, u64(layout.bytes) * layout.components);
    if (!p) {
      if (!indexed) {  // every later vertex lies further out
        // All the remaining elements count as outside at once.
        outside += u32(elements - i);
        break;
      }
      ++outside;
      continue;
    }
    u32 c[4] = {};
    for (u32 k = 0; k < layout.components; ++k) {
      c[k] = component(p + k * layout.bytes, layout.bytes);
      // The largest index is taken over every component, but only the first component is collected
      // as a used bone.
      largest = std::max(largest, c[k]);
    }
    used.insert(c[0]);
    // Only the first four elements get vertex and bone lines.
    if (i >= 4) continue;
    std::string raw = "--";
    if (const u8* q = vertex_bytes(loc4, v, 8)) {
      raw.clear();
      appendf(raw, "%02x%02x%02x%02x %02x%02x%02x%02x", q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
    }
    log("skin:  vertex %u: loc%d %u %u %u %u, loc4 bytes %s", u32(v), bone_loc, c[0], c[1], c[2], c[3], raw.c_str());
    // Bone rows are printed for at most the first two components.
    for (u32 k = 0; k < std::min(layout.components, 2u); ++k) {
      const std::string rows = bone_rows(bank8, c[k]);
      if (!rows.empty()) log("skin:   bone %u: %s", c[k], rows.c_str());
      else log("skin:   bone %u: past c8 (%llu bytes)", c[k], ull(c8.size));
    }
  }
  for (u32 bone : used) {
    const std::string rows = bone_rows(bank8, bone);
    if (!rows.empty()) log("skin:   used bone %u: %s", bone, rows.c_str());
  }
  // The size needed is one past the largest index times 48: a largest index of 63 needs 3072
  // bytes.
  log("skin:  max bone index %u (c8 needs %llu bytes, bound %llu); %u vertices outside their buffer", largest,
      ull((u64(largest) + 1) * kBoneBytes), ull(c8.size), outside);
}

}  // namespace nx::nvn::replay
