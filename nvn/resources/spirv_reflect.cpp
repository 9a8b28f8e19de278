/*
 * Reads a SPIR-V module in one pass into a Walk of names, types, constants, decorations and
 * variables, then turns each variable into either a descriptor binding or an interface input or
 * output. For a binding it records set and binding, array count, image shape, component kind and
 * block size, and derive_meaning maps its name or number to a guest source through
 * set_handle_location. For inputs and outputs it records builtins, location, component and type. A
 * module needs its magic word and an OpEntryPoint, and only the first entry point sets the stage;
 * bindings and interface lists come out sorted.
 */
#include "nvn/resources/spirv_reflect.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_number.h"

namespace nx::nvn {
namespace {

using namespace spv;

struct Type {
  u32 opcode = 0;
  std::vector<u32> ops;  // operand words from the third word on
};

// Fields stay -1 when the matching decoration is absent; reflect_spirv tests for that before using
// them.
struct Decorations {
  s32 set = -1;
  s32 binding = -1;
  s32 location = -1;
  s32 component = 0;
  s32 builtin = -1;
  bool block = false;
  bool buffer_block = false;
  u32 array_stride = 0;
  // BuiltIn values from OpMemberDecorate, in the order met, added to the stage's builtin lists
  // when a struct is an interface variable.
  std::vector<u32> member_builtins;
  // Offset and MatrixStride decorations of a struct's members, as {member, is stride,
  // value}: kept as met, so a hostile member number costs no more than its instruction.
  std::vector<std::array<u32, 3>> member_layout;
};

struct Var {
  u32 id;
  u32 type;
  u32 storage;
};

// Type chains in a malformed module may loop; no real declaration nests this deep.
constexpr int kMaxTypeDepth = 64;

// Tables filled by the one pass over the module; every lookup returns null or a fallback for an id
// never declared, so a malformed module costs missing data rather than a failure.
struct Walk {
  std::unordered_map<u32, std::string> names;
  std::unordered_map<u32, Type> types;
  std::unordered_map<u32, u32> constants;
  std::unordered_map<u32, Decorations> decorations;
  std::vector<Var> vars;

  const Type* type(u32 id) const {
    auto it = types.find(id);
    return it == types.end() ? nullptr : &it->second;
  }
  // Holds only the first value word of an OpConstant, so a wider constant reads as its low word.
  u32 constant_or(u32 id, u32 fallback) const {
    auto it = constants.find(id);
    return it == constants.end() ? fallback : it->second;
  }
  const Decorations* deco(u32 id) const {
    auto it = decorations.find(id);
    return it == decorations.end() ? nullptr : &it->second;
  }

  u8 kind_of(u32 id) const {
    const Type* t = type(id);
    if (!t) return kKindOther;
    switch (t->opcode) {
      case OpTypeFloat: return kKindFloat;
      // ops[1] is the signedness operand: nonzero is signed, absent or zero unsigned.
      case OpTypeInt: return (t->ops.size() >= 2 && t->ops[1]) ? kKindSint : kKindUint;
      case OpTypeBool: return kKindBool;
      default: return kKindOther;
    }
  }
  u32 width_of(u32 id) const {
    const Type* t = type(id);
    if (t && (t->opcode == OpTypeFloat || t->opcode == OpTypeInt) && !t->ops.empty()) return t->ops[0];
    return 0;
  }

  // Interface locations a value of this type takes, as Vulkan counts them: a 64-bit
  // vector of three or four components takes two, matrices one per column, arrays and
  // structs the sum of their elements.
  // Remembered per type: nested structs would otherwise be walked once per path.
  mutable std::unordered_map<u32, u64> location_memo;

  // The memo is keyed by type id alone, so whatever the first call returns for an id is reused by
  // every later call.
  u64 locations_of(u32 id, int depth = 0) const {
    auto memo = location_memo.find(id);
    if (memo != location_memo.end()) return memo->second;
    u64 n = locations_uncached(id, depth);
    location_memo[id] = n;
    return n;
  }

  mutable std::unordered_map<u32, u64> struct_bytes_memo;

  // Bytes a value of this type reaches in a block laid out by its decorations; 0 when
  // some part of its layout is not declared. `matrix_stride` is its member's.
  u64 block_bytes(u32 id, u32 matrix_stride, int depth = 0) const {
    constexpr u64 kCap = 1ull << 32;
    const Type* t = type(id);
    if (!t || depth > kMaxTypeDepth) return 0;
    switch (t->opcode) {
      case OpTypeBool:
        return 4;
      case OpTypeInt:
      case OpTypeFloat:
        // Rounds the bit width up to bytes: 32 gives 4, 16 gives 2.
        return t->ops.empty() ? 0 : (t->ops[0] + 7) / 8;
      case OpTypeVector:
        // Component count times component bytes: a vector of three 32-bit floats is 12.
        return t->ops.size() < 2 ? 0 : u64(t->ops[1]) * block_bytes(t->ops[0], 0, depth + 1);
      case OpTypeMatrix: {
        // Column- or row-major, each column or row starts a stride after the last.
        if (t->ops.size() < 2 || !matrix_stride) return 0;
        const Type* column = type(t->ops[0]);
        const u64 rows = column && column->opcode == OpTypeVector && column->ops.size() >= 2 ? column->ops[1] : 0;
        // Taking the larger of columns and rows covers either order: 4 columns of 3-row vectors
        // with stride 16 give max(4, 3) * 16 = 64.
        return rows ? std::max<u64>(t->ops[1], rows) * matrix_stride : 0;
      }
      case OpTypeArray: {
        const Decorations* d = deco(id);
        if (t->ops.size() < 2 || !d || !d->array_stride) return 0;
        auto length = constants.find(t->ops[1]);
        if (length == constants.end()) return 0;
        if (!block_bytes(t->ops[0], matrix_stride, depth + 1)) return 0;
        // Length times ArrayStride, capped at 2^32: 8 elements at stride 16 give 128. An element
        // with no size makes the array 0.
        return std::min<u64>(u64(length->second) * d->array_stride, kCap);
      }
      case OpTypeStruct: {
        // Remembered: a struct nesting another several times would be walked once per path.
        auto memo = struct_bytes_memo.find(id);
        if (memo != struct_bytes_memo.end()) return memo->second;
        struct_bytes_memo[id] = 0;  // a struct that holds itself has no size
        const Decorations* d = deco(id);
        if (!d || t->ops.empty()) return 0;
        // -1 marks a member with no Offset decoration, which makes the whole struct 0 below.
        std::vector<s64> offsets(t->ops.size(), -1);
        std::vector<u32> strides(t->ops.size(), 0);
        for (const auto& [member, is_stride, value] : d->member_layout) {
          if (member >= t->ops.size()) continue;  // belongs to no member
          if (is_stride) strides[member] = value;
          else offsets[member] = value;
        }
        u64 end = 0;
        for (size_t m = 0; m < t->ops.size(); ++m) {
          if (offsets[m] < 0) return 0;
          const u64 size = block_bytes(t->ops[m], strides[m], depth + 1);
          if (!size) return 0;
          // The block ends where the furthest member ends: a 16-byte vector at 0 and a float at 16
          // give 20.
          end = std::min(std::max<u64>(end, u64(offsets[m]) + size), kCap);
        }
        return struct_bytes_memo[id] = end;
      }
      default:
        return 0;
    }
  }

  u64 locations_uncached(u32 id, int depth) const {
    const Type* t = type(id);
    // An unknown type, or one past the depth limit, counts as one location so a bad chain still
    // yields a number.
    if (!t || depth > kMaxTypeDepth) return 1;
    switch (t->opcode) {
      case OpTypeVector:
        // Only a 64-bit vector of three or four components needs two: a 64-bit three-component
        // vector gives 2, a two-component one 1.
        if (t->ops.size() >= 2 && width_of(t->ops[0]) == 64 && t->ops[1] > 2) return 2;
        return 1;
      case OpTypeMatrix:
        if (t->ops.size() >= 2) return std::min<u64>(u64(t->ops[1]) * locations_of(t->ops[0], depth + 1), 1ull << 40);
        return 1;
      case OpTypeArray:
        if (t->ops.size() >= 2)
          return std::min<u64>(u64(constant_or(t->ops[1], 1)) * locations_of(t->ops[0], depth + 1), 1ull << 40);
        return 1;
      case OpTypeStruct: {
        u64 n = 0;
        for (u32 m : t->ops) n = std::min<u64>(n + locations_of(m, depth + 1), 1ull << 40);
        // An empty struct still takes one location.
        return n ? n : 1;
      }
      default:
        return 1;
    }
  }
};

bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

void add_once(std::vector<u32>& list, u32 v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Fills source, slot and index fields from the binding's name, falling back to its number. A
// leading stage prefix is stripped, so "fp_c3" is read as "c3".
void derive_meaning(DescriptorBinding& b, ShaderStage stage) {
  if (b.name == "support_buffer") {
    b.source = kSourceSupportBuffer;
    return;
  }
  std::string_view name = b.name;
  size_t us = name.find('_');
  if (us != std::string_view::npos) {
    std::string_view prefix = name.substr(0, us);
    if (prefix == "vp" || prefix == "fp" || prefix == "cp" || prefix == "gp" || prefix == "tcp" ||
        prefix == "tep")
      name.remove_prefix(us + 1);
  }
  bool fragment = stage == kStageFragment;
  if (b.type == kDescUniformBuffer) {
    s32 n = -1;
    if (!(name.size() >= 2 && name[0] == 'c' && all_digits(name.substr(1)) &&
          parse_digits(name.substr(1), 10, n))) {
      if (b.set != 0 || b.binding == 0) {
        b.cb_index = -1;
        b.source = kSourceNone;
        b.slot = -1;
        return;
      }
      // Without a "cN" name the index comes from the binding: fragment binding 20 gives 1
      // (constant data), vertex binding 4 gives 3. Done in s64 so a small binding goes negative
      // instead of wrapping.
      n = s32(s64(b.binding) - (fragment ? 19 : 1));
    }
    // A binding below the first constant-buffer binding says nothing about its buffer.
    b.cb_index = n < 0 ? -1 : n;
    b.slot = -1;
    b.source = kSourceNone;
    // Index 0 is driver constants, 1 constant data, 3 and up uniform block slot N-3, so "c5" gets
    // slot 2; index 2 is left with no source.
    if (n == 0) b.source = kSourceDriverConstants;
    else if (n == 1) b.source = kSourceConstantData;
    else if (n >= 3) {
      b.source = kSourceUniformBlock;
      b.slot = n - 3;
    }
    return;
  }
  if (b.type == kDescStorageBuffer) {
    s32 n;
    // "sN" gives storage index N; failing that, a set 1 binding gives it, less 16 in a fragment
    // stage, so fragment binding 18 gives 2.
    if (name.size() >= 2 && name[0] == 's' && parse_digits(name.substr(1), 10, n)) b.storage_index = n;
    else if (b.set == 1) b.storage_index = s32(s64(b.binding) - (fragment ? 16 : 0));
    return;
  }
  // Only descriptor types ordered up to kDescStorageTexelBuffer go on to the handle-name parse.
  if (b.type > kDescStorageTexelBuffer) return;
  size_t at = name.find('_');
  if (at == std::string_view::npos) return;
  std::string_view rest = name.substr(at + 1);
  s32 index;
  // After the first '_', "tcb_" selects index -1 and "cbN_" index N; the hex offset runs to the
  // next '_' or the end. "t_cb4_1a" gives index 4, offset 26; "t_tcb_0a" index -1, offset 10.
  if (rest.substr(0, 4) == "tcb_") {
    index = -1;
    rest.remove_prefix(4);
  } else if (rest.substr(0, 2) == "cb") {
    size_t end = rest.find('_', 2);
    if (end == std::string_view::npos || !parse_digits(rest.substr(2, end - 2), 10, index)) return;
    rest.remove_prefix(end + 1);
  } else {
    return;
  }
  size_t end = rest.find('_');
  s32 offset;
  if (!parse_digits(rest.substr(0, end), 16, offset)) return;
  set_handle_location(b, index, offset);
}

}  // namespace

// A negative index becomes constant buffer 2 with `via_tcb` set. In buffer 2 an even offset from 8
// (sampled) or 72 (storage image) on maps to slot (offset - base) / 2, up to slot 31: a sampler at
// 12 gets slot 2. Buffers 3 and up hold non-image handles, slot index - 3.
void set_handle_location(DescriptorBinding& b, s32 index, s32 offset) {
  bool image = b.type == kDescStorageImage || b.type == kDescStorageTexelBuffer;
  b.via_tcb = index < 0;
  b.cb_index = index < 0 ? 2 : index;
  b.cb_offset = offset;
  b.slot = -1;
  b.source = kSourceNone;
  if (b.cb_index == 2) {
    s32 base = image ? 72 : 8;
    if (offset >= base && offset % 2 == 0 && offset - base <= 63) {
      b.source = image ? kSourceImageBinding : kSourceSamplerBinding;
      b.slot = (offset - base) / 2;
    }
  } else if (b.cb_index >= 3 && !image) {
    b.source = kSourceHandleInUniform;
    b.slot = b.cb_index - 3;
  }
}

// Linear search; the first binding with this set and number wins.
const DescriptorBinding* ShaderReflection::find(u32 set, u32 binding) const {
  for (const DescriptorBinding& b : bindings)
    if (b.set == set && b.binding == binding) return &b;
  return nullptr;
}

// Dim values 4 and above 5 print "?": a dim 1 arrayed depth image gives "Texture2D|Array|Shadow".
std::string sampler_type_text(const ImageShape& shape) {
  static const char* const kDims[] = {"Texture1D", "Texture2D", "Texture3D", "TextureCube", "?",
                                      "TextureBuffer"};
  std::string s = shape.dim <= 5 ? kDims[shape.dim] : "?";
  if (shape.arrayed) s += "|Array";
  if (shape.multisampled) s += "|Multisample";
  if (shape.depth) s += "|Shadow";
  return s;
}

bool reflect_spirv(const u32* words, u64 word_count, ShaderReflection& out, std::string* error) {
  // Reset first, so nothing from an earlier call survives, even on failure.
  out = ShaderReflection{};
  if (!words || word_count < 5 || words[0] != kMagic) return fail(error, "not a SPIR-V module");
  // Five words is a bare header with no instructions.
  if (word_count == 5) return fail(error, "no OpEntryPoint");

  Walk w;
  bool have_entry = false;
  u32 entry_id = 0;
  for (u64 i = 5; i < word_count;) {
    u32 wc = words[i] >> 16, op = words[i] & 0xFFFF;
    if (wc == 0 || wc > word_count - i) return fail(error, "truncated instruction");
    const u32* in = words + i;
    switch (op) {
      case OpName:
        if (wc >= 3) w.names[in[1]] = literal_string(in + 2, wc - 2);
        break;
      case OpEntryPoint:
        // Only the first entry point sets stage, entry id and name; later ones are ignored.
        if (wc >= 4 && !have_entry) {
          have_entry = true;
          switch (in[1]) {
            case 0: out.stage = kStageVertex; break;
            case 4: out.stage = kStageFragment; break;
            case 5: out.stage = kStageCompute; break;
            default: out.stage = kStageOther; break;
          }
          entry_id = in[2];
          out.entry = literal_string(in + 3, wc - 3);
        }
        break;
      case OpExecutionMode:
        // Only mode 17 of the chosen entry, with three operands, is read, and they become
        // local_size.
        if (wc >= 6 && have_entry && in[1] == entry_id && in[2] == 17) {
          out.local_size[0] = in[3];
          out.local_size[1] = in[4];
          out.local_size[2] = in[5];
        }
        break;
      case OpConstant:
        if (wc >= 4) w.constants[in[2]] = in[3];
        break;
      case OpVariable:
        if (wc >= 4) w.vars.push_back({in[2], in[1], in[3]});
        break;
      case OpDecorate:
        if (wc >= 3) {
          Decorations& d = w.decorations[in[1]];
          // Operands are taken as s32, and a decoration without one reads 0.
          s32 value = wc > 3 ? s32(in[3]) : 0;
          switch (in[2]) {
            case kBlock: d.block = true; break;
            case kBufferBlock: d.buffer_block = true; break;
            case kBuiltIn: d.builtin = value; break;
            case kLocation: d.location = value; break;
            case kComponent: d.component = value; break;
            case kBinding: d.binding = value; break;
            case kDescriptorSet: d.set = value; break;
            case kArrayStride: d.array_stride = u32(value); break;
            default: break;
          }
        }
        break;
      case OpMemberDecorate:
        if (wc >= 5 && in[3] == kBuiltIn) w.decorations[in[1]].member_builtins.push_back(in[4]);
        if (wc >= 5 && (in[3] == kOffset || in[3] == kMatrixStride))
          w.decorations[in[1]].member_layout.push_back({in[2], in[3] == kMatrixStride, in[4]});
        break;
      default:
        // Types from OpTypeBool through OpTypeStruct plus pointers are kept with all operands
        // after the id; redeclaring an id replaces the earlier record.
        if (wc >= 2 && ((op >= OpTypeBool && op <= OpTypeStruct) || op == OpTypePointer)) {
          Type& t = w.types[in[1]];
          t.opcode = op;
          t.ops.assign(in + 2, in + wc);
        }
        break;
    }
    i += wc;
  }
  if (!have_entry) return fail(error, "no OpEntryPoint");

  for (const Var& v : w.vars) {
    const Type* ptr = w.type(v.type);
    if (!ptr || ptr->opcode != OpTypePointer || ptr->ops.size() < 2) continue;
    u32 storage = ptr->ops[0];
    // Storage classes above 12 are never descriptors or interface variables here.
    if (storage > 12) continue;
    u32 pointee = ptr->ops[1];
    const Decorations* d = w.deco(v.id);
    if (storage == kUniformConstant || storage == kUniform || storage == kStorageBuffer) {
      // A descriptor must carry both set and binding decorations.
      if (!d || d->set < 0 || d->binding < 0) continue;
      DescriptorBinding b;
      b.set = u32(d->set);
      b.binding = u32(d->binding);
      auto nit = w.names.find(v.id);
      if (nit != w.names.end()) b.name = nit->second;
      u32 tid = pointee;
      const Type* t = nullptr;
      // Peels array layers, multiplying `count` by each known length; an array of 4 of arrays of 2
      // multiplies it by 8. A runtime array sets 0, and later layers keep it 0.
      for (int depth = 0;; ++depth) {
        t = w.type(tid);
        // An unknown or too deeply nested descriptor type fails the whole reflection rather than
        // one binding.
        if (!t) return fail(error, "descriptor of unknown type");
        if (depth > kMaxTypeDepth) return fail(error, "descriptor of unexpected type");
        if (t->opcode == OpTypeArray && t->ops.size() >= 2) {
          b.count *= w.constant_or(t->ops[1], 1);
        } else if (t->opcode == OpTypeRuntimeArray && !t->ops.empty()) {
          b.count = 0;
        } else {
          break;
        }
        tid = t->ops[0];
      }
      auto fill_image = [&](const Type* img) {
        if (!img || img->opcode != OpTypeImage || img->ops.size() < 7) return;
        b.component_kind = w.kind_of(img->ops[0]);
        b.shape.dim = u8(img->ops[1]);
        // Only a depth operand of exactly 1 marks a shadow image; 2 does not.
        b.shape.depth = img->ops[2] == 1;
        b.shape.arrayed = img->ops[3] != 0;
        b.shape.multisampled = img->ops[4] != 0;
        b.sampled = u8(img->ops[5]);
        b.image_format = img->ops[6];
      };
      switch (t->opcode) {
        case OpTypeImage:
          fill_image(t);
          // Dim 5 images are texel buffers: storage when the sampled operand is 2, uniform
          // otherwise.
          if (t->ops.size() >= 2 && t->ops[1] == 5)
            b.type = b.sampled == 2 ? kDescStorageTexelBuffer : kDescUniformTexelBuffer;
          else
            b.type = b.sampled == 2 ? kDescStorageImage : kDescSampledImage;
          break;
        case OpTypeSampler:
          b.type = kDescSampler;
          break;
        case OpTypeSampledImage: {
          const Type* img = t->ops.empty() ? nullptr : w.type(t->ops[0]);
          fill_image(img);
          b.type = (img && img->opcode == OpTypeImage && img->ops.size() >= 2 && img->ops[1] == 5)
                       ? kDescUniformTexelBuffer
                       : kDescCombinedImageSampler;
          break;
        }
        case OpTypeStruct: {
          const Decorations* sd = w.deco(tid);
          // The StorageBuffer class or a BufferBlock decoration makes a storage buffer, anything
          // else a uniform buffer.
          if (storage == kStorageBuffer || (sd && sd->buffer_block)) b.type = kDescStorageBuffer;
          else b.type = kDescUniformBuffer;
          // 0 when any part of the block's layout is undeclared.
          b.declared_size = u32(std::min<u64>(w.block_bytes(tid, 0), 0xFFFFFFFFu));
          break;
        }
        default:
          return fail(error, "descriptor of unexpected type");
      }
      // Runs after the type is set, since the name rules depend on the descriptor type and on the
      // stage from the first entry point.
      derive_meaning(b, out.stage);
      if (b.source == kSourceSupportBuffer) out.uses_support_buffer = true;
      out.bindings.push_back(std::move(b));
    } else if (storage == kInput || storage == kOutput) {
      // Builtins come from the variable and from the members of a struct behind any number of
      // array layers, each value once.
      std::vector<u32>& builtins = storage == kInput ? out.input_builtins : out.output_builtins;
      if (d && d->builtin >= 0) add_once(builtins, u32(d->builtin));
      u32 tid = pointee;
      for (int depth = 0; depth <= kMaxTypeDepth; ++depth) {
        const Type* t = w.type(tid);
        if (!t) break;
        if (t->opcode == OpTypeArray && !t->ops.empty()) {
          tid = t->ops[0];
          continue;
        }
        if (t->opcode == OpTypeStruct)
          if (const Decorations* sd = w.deco(tid))
            for (u32 bi : sd->member_builtins) add_once(builtins, bi);
        break;
      }
      // Builtin variables get no location entry, even when they also carry a Location.
      if (d && d->location >= 0 && d->builtin < 0) {
        ShaderIo io;
        io.location = d->location;
        io.component = d->component;
        u32 elem = pointee;
        const Type* t = w.type(pointee);
        // Only the outermost array is peeled; an inner one counts in locations_of.
        if (t && t->opcode == OpTypeArray && t->ops.size() >= 2) {
          io.array_count = w.constant_or(t->ops[1], 1);
          elem = t->ops[0];
        }
        // An array of 3 four-column 32-bit float matrices gives 3 * 4 = 12; an array_count of 0
        // counts as 1.
        u64 locs = u64(io.array_count ? io.array_count : 1) * w.locations_of(elem);
        io.locations = u32(std::min<u64>(locs, 0xFFFFFFFFu));
        const Type* e = w.type(elem);
        // A matrix is described by its column vector.
        if (e && e->opcode == OpTypeMatrix && !e->ops.empty()) e = w.type(e->ops[0]);
        if (e && e->opcode == OpTypeVector && e->ops.size() >= 2) {
          io.components = e->ops[1];
          io.component_kind = w.kind_of(e->ops[0]);
          io.width = w.width_of(e->ops[0]);
        } else if (e && (e->opcode == OpTypeFloat || e->opcode == OpTypeInt || e->opcode == OpTypeBool)) {
          io.component_kind = e->opcode == OpTypeFloat ? kKindFloat
                              : e->opcode == OpTypeBool ? kKindBool
                              : (e->ops.size() >= 2 && e->ops[1]) ? kKindSint
                                                                    : kKindUint;
          // Bools get width 0.
          io.width = e->opcode == OpTypeBool || e->ops.empty() ? 0 : e->ops[0];
        }
        (storage == kInput ? out.inputs : out.outputs).push_back(io);
      }
    }
  }

  // Stable, so bindings sharing a set and number stay in declaration order.
  std::stable_sort(out.bindings.begin(), out.bindings.end(), [](const auto& a, const auto& b) {
    return a.set != b.set ? a.set < b.set : a.binding < b.binding;
  });
  // Inputs and outputs are ordered by location, then component.
  auto io_less = [](const ShaderIo& a, const ShaderIo& b) {
    return u32(a.location) != u32(b.location) ? u32(a.location) < u32(b.location)
                                              : u32(a.component) < u32(b.component);
  };
  std::stable_sort(out.inputs.begin(), out.inputs.end(), io_less);
  std::stable_sort(out.outputs.begin(), out.outputs.end(), io_less);
  return true;
}

}  // namespace nx::nvn
