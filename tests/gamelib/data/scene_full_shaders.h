// The full scene's compute stages in the data folder: their SPIR-V and the storage
// records the translator would write for them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/gamelib/data/scene_full_data.h"

namespace nx::test {

std::vector<uint32_t> scene_full_spirv(scene_full::Shader shader);
std::string scene_full_key(scene_full::Shader shader);
// Writes "<dir>/spirv/<key>.spv" for both stages and their rows of "results.tsv".
void write_scene_full_spirv(const std::string& dir);

}  // namespace nx::test
