#include "tests/gamelib/data/scene_shaders.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "nvn/front/nvn_sha1.h"
#include "scene_colour_frag.h"
#include "scene_textured_frag.h"
#include "scene_tint_frag.h"
#include "scene_uw_element_vert.h"
#include "scene_uw_fragcoord_frag.h"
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

std::string scene_uw_key(scene_uw::Shader shader) {
  uint8_t code[scene_uw::kCodeSize];
  scene_uw::code_bytes(shader, code);
  return nvn::shader_hash(code, sizeof code);
}

void write_data_file(const std::string& path, const void* bytes, size_t size, const char* mode) {
  FILE* f = std::fopen(path.c_str(), mode);
  bool ok = f && std::fwrite(bytes, 1, size, f) == size;
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

namespace {

void write_words(const std::string& path, const std::vector<uint32_t>& words) {
  write_data_file(path, words.data(), words.size() * 4, "wb");
}

}  // namespace

void write_scene_spirv(const std::string& dir) {
  std::filesystem::create_directories(dir + "/spirv");
  for (uint32_t s = 0; s < scene::kShaderCount; ++s)
    write_words(dir + "/spirv/" + scene_key(scene::Shader(s)) + ".spv", scene_spirv(scene::Shader(s)));
  write_words(dir + "/spirv/" + scene_uw_key(scene_uw::kElementVertex) + ".spv",
              {std::begin(k_scene_uw_element_vert), std::end(k_scene_uw_element_vert)});
  write_words(dir + "/spirv/" + scene_uw_key(scene_uw::kFragCoordFragment) + ".spv",
              {std::begin(k_scene_uw_fragcoord_frag), std::end(k_scene_uw_fragcoord_frag)});
}

}  // namespace nx::test
