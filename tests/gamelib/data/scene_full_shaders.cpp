#include "tests/gamelib/data/scene_full_shaders.h"

#include <filesystem>
#include <iterator>

#include "full_count_comp.h"
#include "full_results_comp.h"
#include "nvn/front/nvn_sha1.h"
#include "tests/gamelib/data/scene_shaders.h"

namespace nx::test {

std::vector<uint32_t> scene_full_spirv(scene_full::Shader shader) {
  if (shader == scene_full::kResults) return {std::begin(k_full_results_comp), std::end(k_full_results_comp)};
  return {std::begin(k_full_count_comp), std::end(k_full_count_comp)};
}

std::string scene_full_key(scene_full::Shader shader) {
  uint8_t code[scene_full::kCodeSize];
  scene_full::code_bytes(shader, code);
  return nvn::shader_hash(code, sizeof code);
}

void write_scene_full_spirv(const std::string& dir) {
  std::filesystem::create_directories(dir + "/spirv");
  write_data_file(dir + "/spirv/" + scene_full_key(scene_full::kResults) + ".spv", k_full_results_comp,
                  sizeof k_full_results_comp, "wb");
  write_data_file(dir + "/spirv/" + scene_full_key(scene_full::kCount) + ".spv", k_full_count_comp,
                  sizeof k_full_count_comp, "wb");
  // Storage buffers 0 to 2 of a compute stage: their addresses at c[0] 0x310 + 16 slot.
  const std::string rows = "key\tresources\n" + scene_full_key(scene_full::kResults) +
                           "\tsb[c0+0xc4]=s0b0 sb[c0+0xc8]=s0b1 sb[c0+0xcc]=s0b2\n" +
                           scene_full_key(scene_full::kCount) + "\tsb[c0+0xc4]=s0b0\n";
  write_data_file(dir + "/spirv/results.tsv", rows.data(), rows.size(), "wb");
}

}  // namespace nx::test
