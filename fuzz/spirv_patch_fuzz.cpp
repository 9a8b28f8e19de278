// libFuzzer target: the whole rewrite sequence, the clip-space patch and the two ultrawide
// rewrites on arbitrary words.
// The first word picks the stage, the unwritten mask and the shared-memory size.
#include <cstring>
#include <memory>
#include <vector>

#include "nvn/front/nvn_program.h"
#include "game/uw_shader_patch.h"
#include "nvn/resources/spirv_passes.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  using namespace nx;
  if (size < 4) return 0;
  u32 control;
  std::memcpy(&control, data, 4);
  static nvn::ShaderInfo* shader = [] {
    auto* s = new nvn::ShaderInfo;
    s->key = "f0f0f0f0f0f0f0f0";
    for (u32 b = 0; b < 8; ++b) nvn::note_int_texture(s, b, 1 + (b & 1));
    return s;
  }();
  shader->spirv.resize((size - 4) / 4);
  if (!shader->spirv.empty()) std::memcpy(shader->spirv.data(), data + 4, shader->spirv.size() * 4);
  shader->stage = nvn::ShaderStage(control & 3);
  shader->shared_memory_size = (control >> 2) & 0xFFFF;
  u8 kinds[16];
  for (int i = 0; i < 16; ++i) kinds[i] = u8((control >> (i % 8)) % 3);
  bool flag = false;
  std::vector<u32> out = nvn::patched_spirv(shader, (control & 4) ? kinds : nullptr, control >> 8, &flag);
  std::vector<u32> clip;
  nvn::patch_clip_z(shader->spirv, clip);
  u64 mask;
  nvn::clamp_uniform_indices(shader->spirv, clip, &mask);
  std::vector<u32> wide;
  nvn::patch_x_scale(shader->spirv, wide, 1.0f + float(control >> 24) / 64.0f, float((control >> 16) & 0xFF) / 256.0f);
  nvn::patch_fragcoord_x_scale(shader->spirv, wide);
  // The mask caches key by shader: a fresh record now and then reaches their walks.
  if ((control & 0x3F0) == 0) {
    nvn::ShaderInfo fresh;
    fresh.spirv = shader->spirv;
    nvn::written_storage_bindings(&fresh);
  }
  return 0;
}
