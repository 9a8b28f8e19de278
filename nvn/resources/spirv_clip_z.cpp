// Guest clip-space depth runs from -w to w, Vulkan's from 0 to w: with NX_CLIP_Z_PATCH=1
// every return of the vertex entry point rewrites gl_Position.z to (z + w) / 2.
#include <cstdlib>
#include <map>

#include "nvn/front/nvn_program.h"
#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn {

// Read once per process; the pass runs only when NX_CLIP_Z_PATCH begins with '1'.
bool depth_remap() {
  static const bool on = [] {
    return plat::env("NX_CLIP_Z_PATCH").value_or("")[0] == '1';
  }();
  return on;
}

// Swaps in the patched module when patching succeeds; otherwise words stay as they were and one
// line is logged with the shader's key.
void clip_z_module(const ShaderInfo* shader, std::vector<u32>& words) {
  if (!depth_remap()) return;
  std::vector<u32> out;
  if (patch_clip_z(words, out)) {
    words.swap(out);
    return;
  }
  log("nvn/vk: shader %s: clip z not patched (no gl_Position found)", shader ? shader->key.c_str() : "?");
}

// The first scan finds the entry point and the 32-bit float, float vec4 and unsigned int types. It
// also finds the Output pointer types, the position variable or block member decorated BuiltIn 0,
// a matching index constant, an existing multiplier constant and the first function. Missing
// pieces get fresh ids from the bound in a block placed before the first function. Each OpReturn
// of the entry function is then preceded by the depth rewrite.
bool patch_clip_z(const std::vector<u32>& w, std::vector<u32>& out) {
  using namespace spv;
  std::vector<Inst> insts;
  if (w.size() < 6 || !decode(w, insts)) return false;

  bool have_entry = false, have_member = false, have_fn = false;
  u32 entry = 0, uint_t = 0, f32 = 0, vec4 = 0, vec4_out_ptr = 0;
  std::map<u32, u32> out_ptr;
  u32 decorated = 0, pos_struct = 0, member = 0, member_const = 0, half = 0;
  bool have_decorated = false;
  u64 first_fn = 0;
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    switch (in.opcode) {
      case OpEntryPoint:
        // Only the first entry point with execution model 0 is used.
        if (!have_entry && in.count >= 3 && p[1] == 0) {
          have_entry = true;
          entry = p[2];
        }
        break;
      case OpTypeInt: if (in.count == 4 && p[2] == 32 && p[3] == 0) uint_t = p[1]; break;
      case OpTypeFloat: if (in.count == 3 && p[2] == 32) f32 = p[1]; break;
      // A vec4 is recognised only after its 32-bit float type has been seen.
      case OpTypeVector: if (in.count == 4 && f32 && p[2] == f32 && p[3] == 4) vec4 = p[1]; break;
      case OpTypePointer:
        if (in.count == 4 && p[2] == kOutput) {
          out_ptr[p[1]] = p[3];
          if (vec4 && p[3] == vec4) vec4_out_ptr = p[1];
        }
        break;
      case OpDecorate:
        if (in.count >= 4 && p[2] == kBuiltIn && p[3] == 0) {
          decorated = p[1];
          have_decorated = true;
        }
        break;
      case OpMemberDecorate:
        if (in.count > 4 && p[3] == kBuiltIn && p[4] == 0) {
          pos_struct = p[1];
          member = p[2];
          have_member = true;
        }
        break;
      case OpConstant:
        if (in.count == 4) {
          // Reuses an existing 32-bit unsigned constant equal to the member index as the
          // access-chain index.
          if (have_member && uint_t && p[1] == uint_t && p[3] == member) member_const = p[2];
          if (f32 && p[1] == f32 && p[3] == 0x3F000000) half = p[2];
        }
        break;
      case OpFunction:
        if (!have_fn) {
          have_fn = true;
          first_fn = in.index;
        }
        break;
      default: break;
    }
  }
  if (!have_entry || !f32 || !vec4 || !have_fn) return false;
  u32 var = 0;
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    if (in.opcode != OpVariable || in.count < 4 || p[3] != kOutput) continue;
    auto pt = out_ptr.find(p[1]);
    if (pt == out_ptr.end()) continue;
    // With a decorated block member, the first Output variable whose pointee is that struct is
    // taken; otherwise the variable must itself carry the decoration and point at a vec4.
    if (have_member ? pt->second == pos_struct : (have_decorated && p[2] == decorated && pt->second == vec4)) {
      var = p[2];
      break;
    }
  }
  if (!var) return false;

  u32 b = w[3];
  std::vector<u32> block;
  if (!vec4_out_ptr) {
    vec4_out_ptr = b++;
    emit(block, OpTypePointer, {vec4_out_ptr, kOutput, vec4});
  }
  if (have_member) {
    if (!uint_t) {
      uint_t = b++;
      emit(block, OpTypeInt, {uint_t, 32, 0});
      // A constant of a newly created type cannot already exist, so a new constant is made below.
      member_const = 0;
    }
    if (!member_const) {
      member_const = b++;
      emit(block, OpConstant, {uint_t, member_const, member});
    }
  }
  if (!half) {
    half = b++;
    emit(block, OpConstant, {f32, half, 0x3F000000});
  }

  out.assign(w.begin(), w.begin() + 5);
  u32 current = 0;
  bool in_fn = false;
  int patched = 0;
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    // New declarations go right before the first function, after everything already declared at
    // module scope.
    if (in.index == first_fn) out.insert(out.end(), block.begin(), block.end());
    if (in.opcode == OpFunction && in.count >= 3) {
      current = p[2];
      in_fn = true;
    }
    if (in.opcode == OpFunctionEnd) in_fn = false;
    // Only OpReturn inside the entry function itself is patched; returns in other functions are
    // left alone.
    if (in.opcode == OpReturn && in_fn && current == entry) {
      u32 ptr = var;
      if (have_member) {
        ptr = b++;
        emit(out, OpAccessChain, {vec4_out_ptr, ptr, var, member_const});
      }
      // Uses six fresh ids per return: the loaded vector, z, w, their sum, the scaled sum and the
      // updated vector. For example, z = -2 and w = 2 gives 0, while z = 2 and w = 2 gives 2, so
      // depth ends up in 0..w.
      u32 l = b++, z = b++, ww = b++, s = b++, m = b++, v = b++;
      emit(out, OpLoad, {vec4, l, ptr});
      emit(out, OpCompositeExtract, {f32, z, l, 2});
      emit(out, OpCompositeExtract, {f32, ww, l, 3});
      emit(out, OpFAdd, {f32, s, z, ww});
      emit(out, OpFMul, {f32, m, s, half});
      emit(out, OpCompositeInsert, {vec4, v, m, l, 2});
      emit(out, OpStore, {ptr, v});
      ++patched;
    }
    out.insert(out.end(), p, p + in.count);
  }
  // With no return patched, the function returns false and the caller keeps the original words.
  if (!patched) return false;
  // Raises the bound past every id handed out above.
  out[3] = b;
  return true;
}

}  // namespace nx::nvn
