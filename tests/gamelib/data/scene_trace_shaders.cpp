#include "tests/gamelib/data/scene_trace_shaders.h"

#include <filesystem>

#include "nvn/front/nvn_sha1.h"
#include "tests/gamelib/data/scene_shaders.h"
#include "trace_shadow_frag.h"
#include "trace_skin_vert.h"
#include "trace_values_comp.h"

namespace nx::test {

std::string scene_trace_key(scene_trace::Shader shader) {
  uint8_t code[scene_trace::kCodeSize];
  scene_trace::code_bytes(shader, code);
  return nvn::shader_hash(code, sizeof code);
}

void write_scene_trace_spirv(const std::string& dir) {
  std::filesystem::create_directories(dir + "/spirv");
  const auto spv = [&](scene_trace::Shader s, const void* words, size_t size) {
    write_data_file(dir + "/spirv/" + scene_trace_key(s) + ".spv", words, size, "wb");
  };
  spv(scene_trace::kSkinVertex, k_trace_skin_vert, sizeof k_trace_skin_vert);
  spv(scene_trace::kShadowFragment, k_trace_shadow_frag, sizeof k_trace_shadow_frag);
  spv(scene_trace::kValues, k_trace_values_comp, sizeof k_trace_values_comp);
  // Storage buffer 0 of the compute stage: its address at c[0] 0x310.
  const std::string row = scene_trace_key(scene_trace::kValues) + "\tsb[c0+0xc4]=s0b0\n";
  write_data_file(dir + "/spirv/results.tsv", row.data(), row.size(), "ab");
}

}  // namespace nx::test
