// The scene's translated stages: SPIR-V compiled from glsl/ at build time, and the key
// each goes by (the hash of its stage code bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/gamelib/data/scene_data.h"
#include "tests/gamelib/data/scene_uw_data.h"

namespace nx::test {

std::vector<uint32_t> scene_spirv(scene::Shader shader);
std::string scene_key(scene::Shader shader);
std::string scene_uw_key(scene_uw::Shader shader);
// Writes "<dir>/spirv/<key>.spv" for every stage of the scene and of the ultrawide scene's
// own draws.
void write_scene_spirv(const std::string& dir);
// Writes `size` bytes to `path` opened in `mode` ("wb", "ab"); throws when it cannot.
void write_data_file(const std::string& path, const void* bytes, size_t size, const char* mode);

}  // namespace nx::test
