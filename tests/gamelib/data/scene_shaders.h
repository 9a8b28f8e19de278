// The scene's translated stages: SPIR-V compiled from glsl/ at build time, and the key
// each goes by (the hash of its stage code bytes).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/gamelib/data/scene_data.h"

namespace nx::test {

std::vector<uint32_t> scene_spirv(scene::Shader shader);
std::string scene_key(scene::Shader shader);
// Writes "<dir>/spirv/<key>.spv" for every stage of the scene.
void write_scene_spirv(const std::string& dir);

}  // namespace nx::test
