// The scene's translated stages: SPIR-V compiled from glsl/ at build time, and the key
// each goes by (the hash of its stage code bytes).
#pragma once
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

}  // namespace nx::test
