#include "tests/gamelib/data/scene_shaders.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "nvn/front/nvn_sha1.h"
#include "scene_colour_frag.h"
#include "scene_textured_frag.h"
#include "scene_tint_frag.h"
#include "scene_vert.h"

namespace nx::test {

std::vector<uint32_t> scene_spirv(scene::Shader shader) {
  switch (shader) {
    case scene::kVertex: return {std::begin(k_scene_vert), std::end(k_scene_vert)};
    case scene::kTexturedFragment: return {std::begin(k_scene_textured_frag), std::end(k_scene_textured_frag)};
    case scene::kColourFragment: return {std::begin(k_scene_colour_frag), std::end(k_scene_colour_frag)};
    default: return {std::begin(k_scene_tint_frag), std::end(k_scene_tint_frag)};
  }
}

std::string scene_key(scene::Shader shader) {
  uint8_t code[scene::kCodeSize];
  scene::code_bytes(shader, code);
  return nvn::shader_hash(code, sizeof code);
}

void write_scene_spirv(const std::string& dir) {
  std::filesystem::create_directories(dir + "/spirv");
  for (uint32_t s = 0; s < scene::kShaderCount; ++s) {
    const std::vector<uint32_t> words = scene_spirv(scene::Shader(s));
    const std::string path = dir + "/spirv/" + scene_key(scene::Shader(s)) + ".spv";
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(words.data(), 4, words.size(), f) == words.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace nx::test
